#include "interface/InlineMarkdown.h"

#include <optional>

#include <md4c.h>

#include <QTextDocumentFragment>

#include "interface/Theme.h"

namespace {

// The line is parsed between two marker characters, so that the parser sees a paragraph that
// begins and ends in ordinary text: nothing at the start of the line can open a block (a heading,
// list, quote, rule, code block or link definition), and leading and trailing spaces are not
// stripped. Both are Unicode punctuation, which the emphasis rules treat like the line's ends.
constexpr char16_t openMarker = u'\u2E18';
constexpr char16_t closeMarker = u'\u2E18';

struct Builder {
    QChar carriageReturn; // what stands for a carriage return in the parsed text
    StyledText runs;
    int emphasis = 0;
    int strong = 0;
    int code = 0;
    int strikethrough = 0;
    std::vector<QString> links;

    void append(const QString& text) {
        if (text.isEmpty())
            return;
        StyledRun run;
        run.emphasis = emphasis > 0;
        run.strong = strong > 0;
        run.code = code > 0;
        run.strikethrough = strikethrough > 0;
        run.link = links.empty() ? QString() : links.back();
        if (run.strong)
            run.foreground = Theme::gold;
        if (!runs.empty()) {
            StyledRun& last = runs.back();
            StyledRun probe = run;
            probe.text = last.text;
            if (probe == last) {
                last.text += text;
                return;
            }
        }
        run.text = text;
        runs.push_back(std::move(run));
    }
};

QString attributeText(const MD_ATTRIBUTE& attribute) {
    QString text;
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const MD_OFFSET to = attribute.substr_offsets[i + 1];
        const QString part = QString::fromUtf8(attribute.text + from, qsizetype(to - from));
        text += attribute.substr_types[i] == MD_TEXT_ENTITY
                    ? QTextDocumentFragment::fromHtml(part).toPlainText()
                    : part;
    }
    return text;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
    auto& b = *static_cast<Builder*>(user);
    switch (type) {
    case MD_SPAN_EM:
        ++b.emphasis;
        break;
    case MD_SPAN_STRONG:
        ++b.strong;
        break;
    case MD_SPAN_CODE:
        ++b.code;
        break;
    case MD_SPAN_DEL:
        ++b.strikethrough;
        break;
    case MD_SPAN_A:
        b.links.push_back(attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
        break;
    default:
        break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
    auto& b = *static_cast<Builder*>(user);
    switch (type) {
    case MD_SPAN_EM:
        --b.emphasis;
        break;
    case MD_SPAN_STRONG:
        --b.strong;
        break;
    case MD_SPAN_CODE:
        --b.code;
        break;
    case MD_SPAN_DEL:
        --b.strikethrough;
        break;
    case MD_SPAN_A:
        if (!b.links.empty())
            b.links.pop_back();
        break;
    default:
        break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
    auto& b = *static_cast<Builder*>(user);
    const QString part = QString::fromUtf8(data, qsizetype(size));
    switch (type) {
    case MD_TEXT_NULLCHAR:
        b.append(QString(QChar(0xFFFD)));
        break;
    case MD_TEXT_ENTITY:
        b.append(QTextDocumentFragment::fromHtml(part).toPlainText());
        break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        b.append(QStringLiteral("\n"));
        break;
    default:
        b.append(QString(part).replace(b.carriageReturn, QChar(u'\r')));
        break;
    }
    return 0;
}

int block(MD_BLOCKTYPE, void*, void*) {
    return 0;
}

StyledText plain(const QString& line) {
    if (line.isEmpty())
        return {};
    StyledRun run;
    run.text = line;
    return {run};
}

// Takes the markers off the ends; false when the parse did not keep them there.
bool stripMarkers(StyledText& runs) {
    if (runs.empty() || !runs.front().text.startsWith(QChar(openMarker)) ||
        !runs.back().text.endsWith(QChar(closeMarker)))
        return false;
    if (runs.size() == 1 && runs.front().text.size() < 2)
        return false;
    runs.front().text.remove(0, 1);
    runs.back().text.chop(1);
    std::erase_if(runs, [](const StyledRun& run) { return run.text.isEmpty(); });
    return true;
}

// A carriage return would end the paragraph's line; it travels through the parser as a private-use
// character that the line does not hold. None when the line holds every one of them.
std::optional<QChar> carriageReturnStandIn(const QString& line) {
    for (char16_t c = u'\uF8FF'; c >= u'\uE000'; --c)
        if (!line.contains(QChar(c)))
            return QChar(c);
    return std::nullopt;
}

} // namespace

StyledText inlineMarkdown(const QString& line) {
    const std::optional<QChar> carriageReturn = carriageReturnStandIn(line);
    if (!carriageReturn)
        return plain(line);
    QString marked = line;
    marked.replace(QChar(u'\r'), *carriageReturn);
    marked = QChar(openMarker) + marked + QChar(closeMarker);
    const QByteArray bytes = marked.toUtf8();

    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = block;
    parser.leave_block = block;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;

    Builder builder;
    builder.carriageReturn = *carriageReturn;
    if (md_parse(bytes.constData(), MD_SIZE(bytes.size()), &parser, &builder) != 0)
        return plain(line);
    if (!stripMarkers(builder.runs))
        return plain(line);
    return builder.runs;
}

QString plainText(const StyledText& text) {
    QString joined;
    for (const StyledRun& run : text)
        joined += run.text;
    return joined;
}
