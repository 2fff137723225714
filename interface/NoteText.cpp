#include "interface/NoteText.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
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
    document_.setHtml(html);
    updateGeometry();
    update();
}

void NoteText::setPlainText(const QString& text) {
    document_.setPlainText(text);
    updateGeometry();
    update();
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
