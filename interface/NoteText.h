#pragma once

#include <QTextDocument>
#include <QWidget>

#include "interface/Color.h"

// One text of the release notes, rich or plain, wrapped within the widget's width: at word
// boundaries, and inside a word only where the word is longer than a line (a long URL). Its
// height follows its width, and it asks for no width of its own, so that no text can make the
// notes wider than their panel. Links open through linkActivated.
class NoteText : public QWidget {
    Q_OBJECT
public:
    NoteText(const QFont& font, const Color& color, QWidget* parent = nullptr);

    void setRichText(const QString& html);
    void setPlainText(const QString& text);
    // The text as shown, without its markup.
    QString text() const { return document_.toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The target of the link under a point of the widget; empty when there is none.
    QString linkAt(const QPoint& point) const;

signals:
    void linkActivated(const QString& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Lays the document out for a text area `width` wide; returns its height there.
    double layOut(int width) const;

    mutable QTextDocument document_;
    QString pressedLink_;
};
