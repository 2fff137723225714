#pragma once

#include <QString>

#include "interface/StyledText.h"

// Inline markdown of one line: emphasis, strong emphasis, code, strikethrough and links, with
// whitespace kept as it is and block syntax never interpreted. Strong runs are coloured gold.
// A string the parser refuses comes back as one plain run.
StyledText inlineMarkdown(const QString& line);
