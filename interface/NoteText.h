#pragma once

#include <vector>

#include <QTextDocument>
#include <QWidget>

#include "interface/Color.h"

// One text of the release notes, rich or plain, wrapped within the widget's width: at word
// boundaries, and inside a word only where the word is longer than a line (a long URL). Its
// height follows its width, and it asks for no width of its own, so that no text can make the
// notes wider than their panel. Links open through linkActivated, by a click or, for the link
// the keyboard has reached (focusLink), by Return, Enter or Space. Links take the colour of the
// palette's Link role.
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

    // The links in the order of the text.
    int linkCount() const { return int(links_.size()); }
    // The box around a link's text as laid out now, in the widget's coordinates (across its lines
    // when it wraps).
    QRect linkBox(int index) const;
    // The link that Return, Enter or Space opens while the widget has the focus; -1 for none.
    int focusedLink() const { return focusedLink_; }
    void focusLink(int index);

signals:
    void linkActivated(const QString& link);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Lays the document out for a text area `width` wide; returns its height there.
    double layOut(int width) const;

    void findLinks();

    struct Link {
        int start = 0; // characters of the document
        int end = 0;
        QString target;
    };

    mutable QTextDocument document_;
    QString pressedLink_;
    std::vector<Link> links_;
    int focusedLink_ = -1;
};
