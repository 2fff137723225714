#pragma once

#include <QString>

#include "interface/StyledText.h"

// Qt rich text for styled runs: spaces kept as written, emphasis in italic, strong in bold, code in
// the monospaced face, strikethrough struck, links clickable in the link style.
QString richText(const StyledText& text, const QString& codeFamily);
