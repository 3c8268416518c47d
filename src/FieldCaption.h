#pragma once

#include <QPointer>
#include <QString>

class QEvent;
class QLabel;
class QWidget;

// The caption of a form control: a QLabel just above the control's top-left corner. The caption lies
// outside the control's rectangle, so the label lives on the control's parent and follows the control
// as it moves, resizes, hides, shows or changes parent. It is not disabled with the control.
//
// Owned by the control (as a member), which forwards its events here after handling them itself.
// The label is named after the control (<control>Caption) and has the control as its buddy; the
// control's accessible name is the caption.
class FieldCaption
{
public:
    explicit FieldCaption(QWidget *control);
    ~FieldCaption();
    FieldCaption(const FieldCaption &) = delete;
    FieldCaption &operator=(const FieldCaption &) = delete;

    QString text() const { return m_text; }
    void setText(const QString &text);

    // nullptr until the control has a parent to put it on.
    QLabel *label() const;

    // Call from the control's event() once the control has handled the event.
    void controlEvent(const QEvent *event);

private:
    void sync();

    QWidget *const m_control;
    QString m_text;
    QPointer<QLabel> m_label;
};
