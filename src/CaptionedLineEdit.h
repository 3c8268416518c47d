#pragma once

#include "FieldCaption.h"

#include <QLineEdit>
#include <QString>

class QEvent;
class QInputMethodEvent;
class QLabel;
class QPaintEvent;
class QWidget;

// A text field with a caption just above its top-left corner and an italic prompt that shows while
// the text is empty, also while the field has the focus (unlike QLineEdit's placeholder in some
// styles).
//
// The caption is a FieldCaption: a QLabel on the field's parent, kept above the field as the field
// moves, hides or changes parent; it is not disabled with the field. The accessible name is the
// caption, the accessible description the prompt.
class CaptionedLineEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt)

public:
    explicit CaptionedLineEdit(QWidget *parent = nullptr);

    QString caption() const { return m_fieldCaption.text(); }
    void setCaption(const QString &caption);

    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);

    bool isPromptShown() const { return text().isEmpty() && !m_composing && !m_prompt.isEmpty(); }
    QLabel *captionLabel() const { return m_fieldCaption.label(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    FieldCaption m_fieldCaption;
    QString m_prompt;
    bool m_composing = false;
};
