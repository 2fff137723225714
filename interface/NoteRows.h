#pragma once

#include <vector>

#include <QString>

#include "interface/StyledText.h"

// One row of the release notes, made from one line of their markdown.
struct NoteRow {
    enum class Kind { placeholder, heading, bullet, paragraph };

    Kind kind = Kind::paragraph;
    int line = 0;    // the line it was made from; rows are matched across updates by it
    StyledText text; // a heading's text is one plain run, shown as written
    int level = 0;   // bullets: nesting by indentation
    QString glyph;   // bullets: "•" at the top level, "◦" below it

    bool operator==(const NoteRow&) const = default;
};

inline const QString notesPlaceholder =
    QStringLiteral("News about the latest build shows here once the launcher has checked for updates.");

// The rows of a release-notes text, line by line with nothing carried from one line to the next.
// An empty text gives the placeholder row alone.
std::vector<NoteRow> noteRows(const QString& markdown);
