#include "interface/NoteText.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>

NoteText::NoteText(const QFont& font, const Color& color, QWidget* parent) : QWidget(parent) {
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color.qColor());
    palette.setColor(QPalette::Text, color.qColor());
    setPalette(palette);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMouseTracking(true);

    document_.setUndoRedoEnabled(false);
    document_.setDefaultFont(font);
    document_.setDocumentMargin(0);
    QTextOption option(Qt::AlignLeft);
    // Word boundaries first; a word longer than the whole line is broken where the line ends.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
}

void NoteText::setRichText(const QString& html) {
    // The document gives links the application's link colour as it reads them, not the widget's.
    document_.setDefaultStyleSheet(
        QStringLiteral("a { color: %1; }").arg(palette().color(QPalette::Link).name(QColor::HexArgb)));
    document_.setHtml(html);
    findLinks();
    updateGeometry();
    update();
}

void NoteText::setPlainText(const QString& text) {
    document_.setPlainText(text);
    findLinks();
    updateGeometry();
    update();
}

void NoteText::findLinks() {
    links_.clear();
    focusedLink_ = -1;
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            // A link whose text changes style part way is one link in several fragments.
            if (!links_.empty() && links_.back().end == start && links_.back().target == format.anchorHref())
                links_.back().end = end;
            else
                links_.push_back({start, end, format.anchorHref()});
        }
    setFocusPolicy(links_.empty() ? Qt::NoFocus : Qt::TabFocus);
}

QRect NoteText::linkBox(int index) const {
    const Link& link = links_.at(std::size_t(index));
    const QRect area = contentsRect();
    layOut(area.width());
    QRectF box;
    for (QTextBlock block = document_.findBlock(link.start); block.isValid() && block.position() < link.end;
         block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF origin = document_.documentLayout()->blockBoundingRect(block).topLeft();
        const int from = link.start - block.position();
        const int to = link.end - block.position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (lineEnd <= from || lineStart >= to)
                continue;
            const double left = line.cursorToX(std::max(from, lineStart));
            const double right = line.cursorToX(std::min(to, lineEnd));
            box |= QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height())
                       .translated(origin);
        }
    }
    return box.toAlignedRect().translated(area.topLeft());
}

void NoteText::focusLink(int index) {
    focusedLink_ = index >= 0 && index < linkCount() ? index : -1;
}

namespace {
bool opensLink(const QKeyEvent* event) {
    const bool key =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    return key && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

bool NoteText::event(QEvent* event) {
    // Return belongs to the focused link, not to the window's default action (Play).
    if (event->type() == QEvent::ShortcutOverride && focusedLink_ >= 0 &&
        opensLink(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void NoteText::keyPressEvent(QKeyEvent* event) {
    if (focusedLink_ >= 0 && opensLink(event)) {
        if (!event->isAutoRepeat())
            emit linkActivated(links_.at(std::size_t(focusedLink_)).target);
        return;
    }
    // The arrows and the page keys go on to scroll the notes.
    QWidget::keyPressEvent(event);
}

void NoteText::focusOutEvent(QFocusEvent* event) {
    // The window losing its turn (a menu, another window) keeps the link; the focus leaving for
    // another control doesn't.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focusedLink_ = -1;
    QWidget::focusOutEvent(event);
}

double NoteText::layOut(int width) const {
    const double textWidth = std::max(width, 0);
    if (document_.textWidth() != textWidth)
        document_.setTextWidth(textWidth);
    return document_.size().height();
}

int NoteText::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return int(std::ceil(layOut(width - margins.left() - margins.right()))) + margins.top() +
           margins.bottom();
}

QSize NoteText::sizeHint() const {
    // The whole text on one line, where the width allows.
    const int natural = int(std::ceil(document_.idealWidth() > 0 ? document_.idealWidth() : 0));
    const QMargins margins = contentsMargins();
    const int width = natural + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize NoteText::minimumSizeHint() const {
    // One line high and no width at all: the height for the width given comes from heightForWidth.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(),
                 QFontMetrics(document_.defaultFont()).height() + margins.top() + margins.bottom());
}

QString NoteText::linkAt(const QPoint& point) const {
    const QRect area = contentsRect();
    layOut(area.width());
    return document_.documentLayout()->anchorAt(QPointF(point - area.topLeft()));
}

void NoteText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    layOut(area.width());
    painter.translate(area.topLeft());
    painter.setClipRect(QRect(QPoint(0, 0), area.size()));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    document_.documentLayout()->draw(&painter, context);
}

void NoteText::mouseMoveEvent(QMouseEvent* event) {
    setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void NoteText::mousePressEvent(QMouseEvent* event) {
    pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QString();
    if (pressedLink_.isEmpty())
        QWidget::mousePressEvent(event);
}

void NoteText::mouseReleaseEvent(QMouseEvent* event) {
    const QString link = std::exchange(pressedLink_, QString());
    // A link opens when the press and the release are both on it.
    if (event->button() == Qt::LeftButton && !link.isEmpty() && linkAt(event->position().toPoint()) == link)
        emit linkActivated(link);
    else
        QWidget::mouseReleaseEvent(event);
}
