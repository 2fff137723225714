#include "interface/WrappedText.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

WrappedText::WrappedText(const QFont& font, const Color& color, int maxLines, QWidget* parent)
    : QWidget(parent), font_(font), color_(color), maxLines_(maxLines) {}

void WrappedText::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    update();
}

void WrappedText::setColor(const Color& color) {
    color_ = color;
    update();
}

WrappedText::Lines WrappedText::layOut(double width) const {
    Lines lines;
    QString text = text_;
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font_);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString shown = text.mid(line.textStart(), line.textLength());
        if (maxLines_ > 0 && lines.texts.size() == maxLines_ - 1 &&
            line.textStart() + line.textLength() < text.size()) {
            // The last allowed line takes the rest of the text, cut with an ellipsis.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            shown = metrics.elidedText(rest, Qt::ElideRight, width);
            lines.texts.append(shown);
            lines.widest = std::max(lines.widest, metrics.horizontalAdvance(shown));
            break;
        }
        shown.remove(QChar::LineSeparator);
        lines.texts.append(shown);
        lines.widest = std::max(lines.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (lines.texts.isEmpty())
        lines.texts.append(QString());
    return lines;
}

QSize WrappedText::sizeFor(int width) const {
    const Lines lines = layOut(width);
    const QFontMetricsF metrics(font_);
    const double height = metrics.height() + (lines.texts.size() - 1) * metrics.lineSpacing();
    return QSize(std::min(width, int(std::ceil(lines.widest))), int(std::ceil(height)));
}

QStringList WrappedText::shownLines() const {
    return layOut(width()).texts;
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    painter.setPen(color_.qColor());
    const QFontMetricsF metrics(font_);
    double baseline = metrics.ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(QPointF(0, baseline), line);
        baseline += metrics.lineSpacing();
    }
}
