#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "interface/Color.h"

// One run of text with its inline styles, as the release notes' inline markup gives them.
struct StyledRun {
    QString text;
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    QString link; // the target URL; empty when the run is no link
    std::optional<Color> foreground;

    bool operator==(const StyledRun&) const = default;
};

// Text with per-run styles.
using StyledText = std::vector<StyledRun>;

// The runs' texts joined.
QString plainText(const StyledText& text);
