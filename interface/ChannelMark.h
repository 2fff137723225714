#pragma once

#include <QString>
#include <QWidget>

// A small gold-edged tag in the bottom bar's detail row that tells which channel of builds the
// launcher follows ("Beta"), or that the installed build of a channel it left stays for now. Hidden
// while its text is empty.
class ChannelMark : public QWidget {
    Q_OBJECT
public:
    explicit ChannelMark(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
