#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

// The release notes as a column of styled rows: headings, bullet items nested by indentation and
// paragraphs, rebuilt from the markdown whenever it changes.
class NotesView : public QWidget {
    Q_OBJECT
public:
    explicit NotesView(const QString& markdown = QString(), QWidget* parent = nullptr);

    const QString& markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void rebuild();

    QString markdown_;
    QVBoxLayout* rows_;
};
