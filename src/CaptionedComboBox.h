#pragma once

#include "FieldCaption.h"

#include <QComboBox>
#include <QString>
#include <QVariant>

class QEvent;
class QLabel;
class QPaintEvent;
class QWidget;

// A non-editable drop-down list with a caption just above its top-left corner and an italic prompt
// that shows whenever no entry is selected (currentIndex() == -1), focused or not.
//
// The caption is a FieldCaption: a QLabel on the list's parent, kept above the list as the list moves,
// hides or changes parent; it is not disabled with the list. The accessible name is the caption, the
// accessible description the prompt.
//
// Entries may carry a pointer to an object the list does not own (addObjectItem / itemObject).
// Selecting from code (setCurrentIndex, clear) is silent as far as userChanged() goes: that signal
// fires only when the user picks an entry, by mouse, keyboard or wheel.
class CaptionedComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt)

public:
    // The width, in characters, the list asks of its layout whatever it holds.
    static constexpr int MinimumContentsLength = 12;

    explicit CaptionedComboBox(QWidget *parent = nullptr);

    QString caption() const { return m_fieldCaption.text(); }
    void setCaption(const QString &caption);

    // Kept as QComboBox's placeholder text: while it is not empty, adding the first entry to an empty
    // list leaves the list unselected, as the configuration form expects.
    QString prompt() const { return placeholderText(); }
    void setPrompt(const QString &prompt);

    bool isPromptShown() const { return currentIndex() < 0 && !prompt().isEmpty(); }
    QLabel *captionLabel() const { return m_fieldCaption.label(); }

    template<typename T>
    void addObjectItem(const QString &text, T *object)
    {
        // Stored untyped; itemObject<T>() gives it back with the type (and constness) the caller asks for.
        addItem(text, QVariant::fromValue(const_cast<void *>(static_cast<const void *>(object))));
    }
    // nullptr for an index out of range (in particular -1) or an entry added without an object.
    template<typename T>
    T *itemObject(int index) const
    {
        return static_cast<T *>(itemData(index).template value<void *>());
    }
    template<typename T>
    T *currentObject() const
    {
        return itemObject<T>(currentIndex());
    }

signals:
    void userChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FieldCaption m_fieldCaption;
};
