#pragma once

#include <QFrame>
#include <QString>

namespace kestrom {

// One line of text in a space of fixed width, such as a status bar: a text that does not fit is
// elided in the middle (its start and its end stay readable: the drive and the file name of a
// path, the last name of a level example), and the whole text is then the tool tip. The whole
// text is always the accessible name. Put it into a status bar with addWidget(text, 1).
class ElidedText : public QFrame
{
    Q_OBJECT

public:
    explicit ElidedText(QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);

    // The text as it is drawn in the present width: the whole text, or its elided form.
    [[nodiscard]] QString displayedText() const;
    [[nodiscard]] bool isElided() const { return displayedText() != flatText(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text on one line: line breaks shown as blanks.
    [[nodiscard]] QString flatText() const;
    void updateToolTip();

    QString m_text;
};

} // namespace kestrom
