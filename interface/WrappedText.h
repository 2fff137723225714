#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include "interface/Color.h"

// Plain text shown as is, wrapped at word boundaries within its width and, with a line limit,
// cut off with an ellipsis at the end of its last line.
class WrappedText : public QWidget {
    Q_OBJECT
public:
    WrappedText(const QFont& font, const Color& color, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setColor(const Color& color);
    const Color& color() const { return color_; }

    // The size the text takes when it may be at most `width` wide.
    QSize sizeFor(int width) const;
    // The lines as drawn at the widget's width, the last one elided where the limit cuts the text.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines {
        QStringList texts;
        double widest = 0;
    };
    Lines layOut(double width) const;

    QFont font_;
    Color color_;
    int maxLines_;
    QString text_;
};
