/*
 * Builds one HTML string from the runs, in their order. Each run's text is escaped, then wrapped
 * in a span when it has a style, then in an anchor when it has a target. An outer span around them
 * all keeps repeated spaces from collapsing.
 */
#include "interface/RichText.h"

namespace {

QString escaped(const QString& text) {
    QString html = text.toHtmlEscaped();
    // A carriage return has no mark of its own; the line shows without it.
    html.remove(u'\r');
    return html;
}

} // namespace

QString richText(const StyledText& text, const QString& codeFamily) {
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const StyledRun& run : text) {
        // The declarations add up: an emphasised, strong run gets
        // font-style:italic;font-weight:700; in one span.
        QString style;
        if (run.foreground)
            style += QStringLiteral("color:%1;").arg(run.foreground->css());
        if (run.emphasis)
            style += QStringLiteral("font-style:italic;");
        if (run.strong)
            style += QStringLiteral("font-weight:700;");
        if (run.code)
            style += QStringLiteral("font-family:'%1';").arg(codeFamily);
        if (run.strikethrough)
            style += QStringLiteral("text-decoration:line-through;");
        // Escaped before the tags go around it; afterwards the tags themselves would show as text.
        QString part = escaped(run.text);
        if (!style.isEmpty())
            part = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, part);
        if (!run.link.isEmpty())
            part = QStringLiteral("<a href=\"%1\">%2</a>").arg(run.link.toHtmlEscaped(), part);
        html += part;
    }
    html += QStringLiteral("</span>");
    return html;
}
