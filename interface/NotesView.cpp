#include "interface/NotesView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "interface/NoteRows.h"
#include "interface/RichText.h"
#include "interface/Theme.h"

namespace {

constexpr int rowSpacing = 7;
constexpr int headingSpaceAbove = 8;
constexpr int indentPerLevel = 14;
constexpr int glyphGap = 6;

// Link colour of the toolkit's dark appearance; the palette's own default is unreadable here.
constexpr Color linkColor = Color::hex(0x419CFF);

QLabel* label(const QFont& font, const Color& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.qColor());
    palette.setColor(QPalette::Text, color.qColor());
    palette.setColor(QPalette::Link, linkColor.qColor());
    label->setPalette(palette);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, const Color& color, QWidget* parent) {
    QLabel* l = label(font, color, parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

QLabel* styledLabel(const StyledText& text, QWidget* parent) {
    const QFont font = Theme::body(14);
    QLabel* l = label(font, Theme::text, parent);
    l->setTextFormat(Qt::RichText);
    l->setText(richText(text, Theme::code(14).family()));
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    l->setFocusPolicy(Qt::NoFocus);
    QObject::connect(l, &QLabel::linkActivated, l,
                     [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    // An empty line keeps the height of one line.
    if (plainText(text).remove(u'\r').isEmpty())
        l->setMinimumHeight(QFontMetrics(font).height());
    return l;
}

QWidget* bulletRow(const NoteRow& row, QWidget* parent) {
    auto* container = new QWidget(parent);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(row.level * indentPerLevel, 0, 0, 0);
    layout->setSpacing(glyphGap);
    // Same font and top alignment: the glyph sits on the item's first baseline.
    QLabel* glyph = plainLabel(row.glyph, Theme::body(14), Theme::gold, container);
    glyph->setWordWrap(false);
    glyph->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(glyph, 0, Qt::AlignTop);
    layout->addWidget(styledLabel(row.text, container), 1, Qt::AlignTop);
    return container;
}

QWidget* rowWidget(const NoteRow& row, QWidget* parent) {
    switch (row.kind) {
    case NoteRow::Kind::placeholder:
        return plainLabel(plainText(row.text), Theme::body(15), Theme::muted, parent);
    case NoteRow::Kind::heading: {
        QLabel* heading = plainLabel(plainText(row.text), Theme::title(15), Theme::gold, parent);
        heading->setContentsMargins(0, headingSpaceAbove, 0, 0);
        return heading;
    }
    case NoteRow::Kind::bullet:
        return bulletRow(row, parent);
    case NoteRow::Kind::paragraph:
        return styledLabel(row.text, parent);
    }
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
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    rebuild();
}

int NotesView::heightForWidth(int width) const {
    return rows_->heightForWidth(width);
}

void NotesView::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const NoteRow& row : noteRows(markdown_))
        rows_->addWidget(rowWidget(row, this));
    rows_->addStretch(1);
    updateGeometry();
}
