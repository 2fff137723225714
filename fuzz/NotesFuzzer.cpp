// Release notes as a manifest could carry them, through the line classification and the inline
// markdown parser. The input is the notes' UTF-8 text.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>

#include "interface/InlineMarkdown.h"
#include "interface/NoteRows.h"
#include "interface/Theme.h"

namespace {

[[noreturn]] void fault(const char* what, const QString& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.toUtf8().constData());
    std::abort();
}

// Characters that can start inline markup, entities or escapes, and NUL, which the parser
// replaces.
bool hasSpanMarks(const QString& line) {
    static const QString marks = QStringLiteral("*_`~[]&\\<!") + QChar(0);
    return std::any_of(line.begin(), line.end(), [](QChar c) { return marks.contains(c); });
}

} // namespace

// Entities go through Qt's HTML reader, which needs an application with fonts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "notes_fuzzer";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString notes = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = notes.split(u'\n');

    // One row at most per line, in line order; the placeholder alone for empty notes.
    const std::vector<NoteRow> rows = noteRows(notes);
    int previous = -1;
    for (const NoteRow& row : rows) {
        if ((row.kind == NoteRow::Kind::placeholder) != notes.isEmpty())
            fault("The placeholder row belongs to empty notes alone.", notes);
        if (row.kind == NoteRow::Kind::placeholder)
            continue;
        if (row.line <= previous || row.line >= lines.size())
            fault("Rows are not in line order.", notes);
        previous = row.line;
        for (const StyledRun& run : row.text)
            if (run.strong != (run.foreground == Theme::gold))
                fault("Only strong runs are gold.", lines[row.line]);
    }

    // Text without span marks comes back as itself, whitespace and all, in one run at most.
    for (const QString& line : lines) {
        if (hasSpanMarks(line))
            continue;
        const StyledText styled = inlineMarkdown(line);
        if (plainText(styled) != line || styled.size() > 1)
            fault("Text without span marks changed.", line);
    }
    return 0;
}
