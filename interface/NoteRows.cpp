#include "interface/NoteRows.h"

#include <algorithm>
#include <optional>

#include "interface/InlineMarkdown.h"

namespace {

StyledText plainRun(const QString& text) {
    StyledRun run;
    run.text = text;
    return {run};
}

bool blank(const QString& line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

std::optional<NoteRow> classify(const QString& line, int number) {
    NoteRow row;
    row.line = number;
    if (line.startsWith(QStringLiteral("## "))) {
        row.kind = NoteRow::Kind::heading;
        if (line.size() > 3)
            row.text = plainRun(line.mid(3));
        return row;
    }
    const qsizetype dash = line.indexOf(QStringLiteral("- "));
    if (dash >= 0 && std::all_of(line.begin(), line.begin() + dash, [](QChar c) { return c == u' '; })) {
        row.kind = NoteRow::Kind::bullet;
        row.level = int(dash / 2);
        row.glyph = dash <= 1 ? QStringLiteral("\u2022") : QStringLiteral("\u25E6");
        row.text = inlineMarkdown(line.mid(dash + 2));
        return row;
    }
    if (blank(line) || line.startsWith(u'#'))
        return std::nullopt;
    row.kind = NoteRow::Kind::paragraph;
    row.text = inlineMarkdown(line);
    return row;
}

} // namespace

std::vector<NoteRow> noteRows(const QString& markdown) {
    if (markdown.isEmpty()) {
        NoteRow placeholder;
        placeholder.kind = NoteRow::Kind::placeholder;
        placeholder.text = plainRun(notesPlaceholder);
        return {placeholder};
    }
    std::vector<NoteRow> rows;
    const QStringList lines = markdown.split(u'\n');
    for (int i = 0; i < lines.size(); ++i)
        if (auto row = classify(lines[i], i))
            rows.push_back(std::move(*row));
    return rows;
}
