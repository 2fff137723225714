/*
 * Turns markdown into a column of child widgets. noteRows splits the text into rows, rowWidget
 * picks a widget for each by its kind, and the small helpers give it font, colour and indentation.
 * The constructor and setMarkdown both end in rebuild, which deletes the old rows and makes new
 * ones, so a pointer to a row must not be kept across a change of the text. Heights come from the
 * layout, since the rows wrap to the width they are given.
 */
#include "interface/NotesView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "interface/NoteRows.h"
#include "interface/NoteText.h"
#include "interface/RichText.h"
#include "interface/Theme.h"

namespace {

constexpr int rowSpacing = 7;
constexpr int headingSpaceAbove = 8;
constexpr int indentPerLevel = 14;
constexpr int glyphGap = 6;

// Links in the notes: the blue of links in a dark window, light enough to read as clearly as the
// body text on the panel (the toolkit's default link blue is meant for a light ground).
constexpr Color linkColor = Color::hex(0xB3D7FF);

QLabel* glyphLabel(const QString& glyph, QWidget* parent) {
    auto* label = new QLabel(glyph, parent);
    label->setFont(Theme::body(14));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::gold.qColor());
    label->setPalette(palette);
    // By default a QLabel guesses whether its text is markup; this shows the glyph exactly as it
    // is.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

NoteText* plainNote(const QString& text, const QFont& font, const Color& color, QWidget* parent) {
    auto* t = new NoteText(font, color, parent);
    t->setPlainText(text);
    return t;
}

NoteText* styledNote(const StyledText& text, QWidget* parent) {
    const QFont font = Theme::body(14);
    auto* t = new NoteText(font, Theme::text, parent);
    QPalette palette = t->palette();
    palette.setColor(QPalette::Link, linkColor.qColor());
    t->setPalette(palette);
    t->setRichText(richText(text, Theme::code(14).family()));
    QObject::connect(t, &NoteText::linkActivated, t,
                     [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    // An empty line keeps the height of one line.
    if (plainText(text).remove(u'\r').isEmpty())
        t->setMinimumHeight(QFontMetrics(font).height());
    return t;
}

QWidget* bulletRow(const NoteRow& row, QWidget* parent) {
    auto* container = new QWidget(parent);
    auto* layout = new QHBoxLayout(container);
    // The nesting is nothing but a left margin: an item at level 2 starts 2 * 14 = 28 points in.
    layout->setContentsMargins(row.level * indentPerLevel, 0, 0, 0);
    layout->setSpacing(glyphGap);
    // Same font and top alignment: the glyph sits on the item's first baseline.
    layout->addWidget(glyphLabel(row.glyph, container), 0, Qt::AlignTop);
    layout->addWidget(styledNote(row.text, container), 1, Qt::AlignTop);
    return container;
}

QWidget* rowWidget(const NoteRow& row, QWidget* parent) {
    switch (row.kind) {
    case NoteRow::Kind::placeholder:
        return plainNote(plainText(row.text), Theme::body(15), Theme::muted, parent);
    case NoteRow::Kind::heading: {
        NoteText* heading = plainNote(plainText(row.text), Theme::title(15), Theme::gold, parent);
        heading->setContentsMargins(0, headingSpaceAbove, 0, 0);
        return heading;
    }
    case NoteRow::Kind::bullet:
        return bulletRow(row, parent);
    case NoteRow::Kind::paragraph:
        return styledNote(row.text, parent);
    }
    // Each case above returns, so this is reached only for a kind that has no case.
    return nullptr;
}

} // namespace

NotesView::NotesView(const QString& markdown, QWidget* parent)
    : QWidget(parent), markdown_(markdown), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(rowSpacing);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    rebuild();
}

void NotesView::setMarkdown(const QString& markdown) {
    // The same text keeps the existing rows, and with them a link that the keyboard has reached.
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    rebuild();
}

int NotesView::heightForWidth(int width) const {
    return rows_->heightForWidth(width);
}

void NotesView::rebuild() {
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both go here. The stretch at the end has no widget; deleting the null pointer
    // does nothing.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const NoteRow& row : noteRows(markdown_))
        rows_->addWidget(rowWidget(row, this));
    // Takes the height left over, so that short notes stay together at the top.
    rows_->addStretch(1);
    // The new rows may need another height; this makes the parent's layout ask for it again.
    updateGeometry();
}
