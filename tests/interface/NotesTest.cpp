/*
 * Checks notes markdown at three stages: splitting a text into rows, styling the spans within one
 * line, and drawing a whole document. The row and span tests feed tables of lines through noteRows
 * and inlineMarkdown and compare the full result. The fuzz test sends generated lines through
 * inlineMarkdown, then joins them into documents for NotesView. The last test renders a view into
 * an image and measures its colours there, so it needs the luminance, contrast and brightest
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include <QPainter>

#include "ViewHarness.h"
#include "interface/InlineMarkdown.h"
#include "interface/NoteRows.h"
#include "interface/NoteText.h"
#include "interface/NotesView.h"
#include "interface/Theme.h"

namespace {

using Kind = NoteRow::Kind;

struct Expected {
    Kind kind;
    QString text; // the row's plain text
    // Headings and paragraphs leave out level and glyph, which then asserts level 0 and an empty
    // glyph for them.
    int level = 0;
    QString glyph;
};

void expectRows(const QString& markdown, const std::vector<Expected>& expected) {
    const std::vector<NoteRow> rows = noteRows(markdown);
    // The size must match before rows and expected share an index. A failed ASSERT leaves only
    // this helper, so the caller still goes on to its next case.
    ASSERT_EQ(rows.size(), expected.size()) << markdown.toStdString();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(markdown.toStdString());
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(plainText(rows[i].text), expected[i].text);
        EXPECT_EQ(rows[i].level, expected[i].level);
        EXPECT_EQ(rows[i].glyph, expected[i].glyph);
    }
}

const QString dot = QStringLiteral("\u2022");
const QString ring = QStringLiteral("\u25E6");

TEST(NoteRows, ClassifiesEachLineOnItsOwn) {
    struct Case {
        QString markdown;
        std::vector<Expected> rows;
    };
    // Empty text gives the placeholder row, but text of nothing but blank lines gives no rows. A
    // bullet's level is its leading spaces halved and rounded down: 1 gives 0, 3 gives 1, 5 gives
    // 2, and levels 1 and 2 both take the ring. A leading tab doesn't count as indentation, and
    // only one blank after the dash is removed. Rows end at the newline alone, so a carriage
    // return stays in the text.
    const std::vector<Case> cases = {
        {"", {{Kind::placeholder, notesPlaceholder}}},
        {"\n\n", {}},
        {" \t \n\t", {}},
        {"# Title", {}},
        {"### Third level", {}},
        {"##x", {}},
        {"#", {}},
        {"## Heading", {{Kind::heading, "Heading"}}},
        {"## **not parsed** *here*", {{Kind::heading, "**not parsed** *here*"}}},
        {"- top", {{Kind::bullet, "top", 0, dot}}},
        {" - one space", {{Kind::bullet, "one space", 0, dot}}},
        {"  - two spaces", {{Kind::bullet, "two spaces", 1, ring}}},
        {"   - three", {{Kind::bullet, "three", 1, ring}}},
        {"     - five spaces", {{Kind::bullet, "five spaces", 2, ring}}},
        {"- ", {{Kind::bullet, "", 0, dot}}},
        {"-  two blanks after", {{Kind::bullet, " two blanks after", 0, dot}}},
        {"- item - with a dash", {{Kind::bullet, "item - with a dash", 0, dot}}},
        {"\t- tabbed", {{Kind::paragraph, "\t- tabbed"}}},
        {"word - not a bullet", {{Kind::paragraph, "word - not a bullet"}}},
        {"-no blank", {{Kind::paragraph, "-no blank"}}},
        {"text with CR\r", {{Kind::paragraph, "text with CR\r"}}},
        {"\r", {{Kind::paragraph, "\r"}}},
        {"## Head\r\n- item\r\ntext\r\n",
         {{Kind::heading, "Head\r"}, {Kind::bullet, "item\r", 0, dot}, {Kind::paragraph, "text\r"}}},
        // Block syntax stays literal text.
        {"1. first", {{Kind::paragraph, "1. first"}}},
        {"> quoted", {{Kind::paragraph, "> quoted"}}},
        {"---", {{Kind::paragraph, "---"}}},
        {"***", {{Kind::paragraph, "***"}}},
        {"    indented code", {{Kind::paragraph, "    indented code"}}},
        {"[a]: https://example.com", {{Kind::paragraph, "[a]: https://example.com"}}},
        {"```", {{Kind::paragraph, "```"}}},
        {"<div>html</div>", {{Kind::paragraph, "<div>html</div>"}}},
        {"Setext\n===", {{Kind::paragraph, "Setext"}, {Kind::paragraph, "==="}}},
        {"- > quote in an item", {{Kind::bullet, "> quote in an item", 0, dot}}},
        {"- 1. numbered in an item", {{Kind::bullet, "1. numbered in an item", 0, dot}}},
    };
    for (const Case& c : cases)
        expectRows(c.markdown, c.rows);
}

// Lines count from 0 in the source text, including those that give no row: the blank line is 1 and
// the dropped title is 3, so the rows carry 0, 2 and 4.
TEST(NoteRows, KeepTheirLineNumbers) {
    const std::vector<NoteRow> rows = noteRows("## A\n\n- b\n# dropped\nc");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].line, 0);
    EXPECT_EQ(rows[1].line, 2);
    EXPECT_EQ(rows[2].line, 4);
}

// Leaves every other field at its default, so comparing with such a run also asserts that no style
// was set.
StyledRun run(const QString& text) {
    StyledRun r;
    r.text = text;
    return r;
}

TEST(InlineMarkdown, StylesSpansAndKeepsEverythingElseAsWritten) {
    struct Case {
        QString line;
        StyledText expected;
    };
    // A strong run must carry its colour as well as its weight, or the comparison fails.
    StyledRun bold = run("bold");
    bold.strong = true;
    bold.foreground = Theme::gold;
    StyledRun em = run("em");
    em.emphasis = true;
    // Inside a code span the double blank and the asterisks are text, not markup.
    StyledRun code = run("a  *b*");
    code.code = true;
    StyledRun gone = run("gone");
    gone.strikethrough = true;
    StyledRun link = run("site");
    link.link = "https://example.com/a?b=1&c=2";
    StyledRun quote = run("\"quoted\"");
    quote.emphasis = true;
    StyledRun both = run("both");
    both.strong = true;
    both.emphasis = true;
    both.foreground = Theme::gold;

    // Neighbouring plain text and spans come out as separate runs in reading order, with blanks
    // kept on both sides. Entities and backslash escapes are resolved, while unclosed marks and
    // block or HTML syntax stay literal. An empty line gives no runs rather than one empty run.
    const std::vector<Case> cases = {
        {"plain **bold** rest", {run("plain "), bold, run(" rest")}},
        {"**bold**", {bold}},
        {"*em*", {em}},
        {"_em_ at the start", {em, run(" at the start")}},
        {"*\"quoted\"* opens on punctuation", {quote, run(" opens on punctuation")}},
        {"ends in *em*", {run("ends in "), em}},
        {"`a  *b*`", {code}},
        {"~~gone~~", {gone}},
        {"[site](https://example.com/a?b=1&c=2)", {link}},
        {"***both***", {both}},
        {"  two  blanks  kept  ", {run("  two  blanks  kept  ")}},
        {"\ttab", {run("\ttab")}},
        {"fish &amp; chips", {run("fish & chips")}},
        {"**unclosed", {run("**unclosed")}},
        {"ends in a backslash\\", {run("ends in a backslash\\")}},
        {"\\*escaped\\*", {run("*escaped*")}},
        {"# not a heading", {run("# not a heading")}},
        {"<b>not html</b>", {run("<b>not html</b>")}},
        {"line\r", {run("line\r")}},
        {"\uF8FF private use\r", {run("\uF8FF private use\r")}},
        {"&#xF8FF; as an entity\r", {run("\uF8FF as an entity\r")}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inlineMarkdown(c.line), c.expected) << c.line.toStdString();
}

// The colour must follow strong alone: a link or code inside bold is gold, while the emphasised
// words around a strong one have no colour of their own.
TEST(InlineMarkdown, StrongRunsAreGoldWhateverElseTheyCarry) {
    for (const QString& line :
         {QStringLiteral("**[link](https://x.example)**"), QStringLiteral("**`code` and ~~s~~**"),
          QStringLiteral("*em **strong** em*")}) {
        for (const StyledRun& r : inlineMarkdown(line)) {
            if (r.strong)
                EXPECT_EQ(r.foreground, Theme::gold) << line.toStdString();
            else
                EXPECT_FALSE(r.foreground.has_value()) << line.toStdString();
        }
    }
}

// Random lines built from the characters that mean something to markdown, and more.
QString randomLine(std::mt19937& random) {
    // Indexed by UTF-16 unit, so the last character takes two places, a high and a low surrogate.
    static const QString alphabet =
        QStringLiteral("*_`~[]()#->!&;\\<:/1. \t\rabcXYZ\u00E9\u2026\u2E18\U0001F600");
    std::uniform_int_distribution<int> length(0, 40);
    // The distribution includes its upper bound, hence the minus one.
    std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
    QString line;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
        QChar c = alphabet[pick(random)];
        // A high surrogate brings its partner along and a low one picked by itself is skipped, so
        // no line holds half a pair. The line can therefore be shorter or longer than n units.
        if (c.isHighSurrogate()) {
            line += c;
            line += alphabet[alphabet.indexOf(c) + 1];
        } else if (!c.isLowSurrogate()) {
            line += c;
        }
    }
    return line;
}

TEST(NotesFuzz, AnyTextRendersAndTextWithoutSpanMarksStaysItself) {
    guiApp();
    // The fixed seed repeats the same lines on every run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(20261216);
    // Any line without these characters must come back unchanged, even if it holds block syntax
    // such as "#", "-" or "1.".
    const QString spanMarks = QStringLiteral("*_`~[]&\\<!");
    QString document;
    for (int i = 0; i < 4000; ++i) {
        const QString line = randomLine(random);
        const StyledText styled = inlineMarkdown(line);
        const bool hasMarks =
            std::any_of(line.begin(), line.end(), [&](QChar c) { return spanMarks.contains(c); });
        if (!hasMarks) {
            ASSERT_EQ(plainText(styled), line) << line.toStdString();
            ASSERT_LE(styled.size(), 1u);
        }
        document += line + u'\n';
        // True at 399, 799 and so on up to 3999, giving ten documents of 400 lines with none left
        // over.
        if (i % 400 == 399) {
            NotesView view(document);
            EXPECT_GT(view.heightForWidth(324), 0);
            document.clear();
        }
    }
}

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Undoes the sRGB curve, since the weights below apply to linear light.
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The brightest pixel of an area given in points: the full colour of the text drawn there.
QColor brightest(const QImage& image, const QRect& area, double scale) {
    // Starts from a pixel inside the area, so the result is a real colour even if nothing there is
    // brighter.
    QColor best = image.pixelColor(int(area.left() * scale), int(area.top() * scale));
    // QRect's bottom() is the last row inside, so one is added before scaling: top 10 and height
    // 20 at scale 2 cover pixel rows 20 to 59.
    for (int y = int(area.top() * scale); y < int((area.bottom() + 1) * scale); ++y)
        for (int x = int(area.left() * scale); x < int((area.right() + 1) * scale); ++x)
            if (luminance(image.pixelColor(x, y)) > luminance(best))
                best = image.pixelColor(x, y);
    return best;
}

TEST(NotesView, LinksAreLightAndReadAsClearlyAsTheBodyText) {
    guiApp();
    constexpr double scale = 2;
    NotesView view("Plain words of the body text\n[A link to the forum](https://zirn.example/forum)\n");
    view.resize(324, view.heightForWidth(324));
    // Lets show() lay out the children without putting a window on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    // On the notes panel's fill.
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // The image has twice the pixels, but painting still uses points.
    image.setDevicePixelRatio(scale);
    image.fill(opaque(Theme::panel));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image = image.convertToFormat(QImage::Format_ARGB32);

    const QList<NoteText*> texts = view.findChildren<NoteText*>();
    ASSERT_EQ(texts.size(), 2);
    const NoteText& body = *texts[0];
    const NoteText& link = *texts[1];
    ASSERT_EQ(link.linkCount(), 1);
    const QColor bodyColour = brightest(image, body.geometry(), scale);
    // The link's box is relative to its own text, so it's moved by the text's position to match
    // the image.
    const QRect linkBox = link.linkBox(0).translated(link.pos());
    const QColor linkColour = brightest(image, linkBox, scale);
    const QColor panel = opaque(Theme::panel);
    // Confirms that the sampled pixel is the true text colour before the link is measured against
    // it.
    EXPECT_LT(colorDistance(bodyColour, opaque(Theme::text)), 8);
    // As clear as the body text, and told apart from it by its blue.
    EXPECT_GT(contrast(linkColour, panel), 0.85 * contrast(bodyColour, panel))
        << linkColour.name().toStdString() << " against " << bodyColour.name().toStdString();
    // The body colour 0xE8DCC4 gives 196 - 232 = -36 here, so a link drawn like body text fails.
    EXPECT_GT(linkColour.blue() - linkColour.red(), 40) << linkColour.name().toStdString();
}

} // namespace
