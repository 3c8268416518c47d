// The configuration window's form and its captioned list and text field, on their own: the form is
// set up on a plain QWidget so that no settings, tray or network are involved.

#include "CaptionedComboBox.h"
#include "CaptionedLineEdit.h"
#include "Notificacao.h"
#include "Resources.h"
#include "TestSeams.h"

// Compiled by this test's own uic run from the form beside the program's sources.
#include "../../src/ui_Main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgGenerator>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QXmlStreamReader>

#include <limits>
#include <memory>
#include <tuple>

namespace {

// One text run read back from the SVG. The slant is what tells a prompt, painted in italics, from
// a caption or a selected entry, painted upright.
struct DrawnText
{
    QString text;
    bool italic = false;
};

// Every text a widget (and its children) paints, with the slant of the font it is painted in. The
// widget is rendered into an SVG document, which records each text run with its font.
QList<DrawnText> drawnTexts(QWidget *widget)
{
    // The SVG goes to memory and is parsed from there, so no temporary file is left to clean up.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the generator's life before the buffer is read, so the parser below
        // gets a finished document.
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        // Size and view box are the same rectangle, so one SVG unit equals one widget pixel and
        // nothing is scaled.
        svg.setSize(widget->size());
        svg.setViewBox(QRect(QPoint(0, 0), widget->size()));
        widget->render(&svg);
    }
    QList<DrawnText> texts;
    QXmlStreamReader xml(buffer.data());
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text")) {
            // The attributes have to be read first: readElementText() moves the reader on to the
            // closing tag, where they are gone.
            const bool italic = xml.attributes().value(QLatin1String("font-style")) == QLatin1String("italic");
            // IncludeChildElements takes in text from nested elements; by default a child element
            // inside the run would raise a parse error.
            texts.append({xml.readElementText(QXmlStreamReader::IncludeChildElements), italic});
        }
    }
    // A parse error also makes atEnd() true, so the loop stops there and the runs read so far are
    // still returned. The warning explains a count that then comes out too low.
    if (xml.hasError())
        qWarning() << "unreadable SVG from the renderer:" << xml.errorString();
    return texts;
}

// How many times `text` was painted upright and in italics.
QPair<int, int> paintedCount(QWidget *widget, const QString &text)
{
    // Renders the widget afresh at each call, so the counts reflect its present state. The result
    // is {upright, italic}: a prompt painted once in italics gives {0, 1}.
    int upright = 0;
    int italic = 0;
    for (const DrawnText &drawn : drawnTexts(widget)) {
        // The whole run must match. A text that is elided or split over several runs counts as not
        // painted.
        if (drawn.text == text)
            ++(drawn.italic ? italic : upright);
    }
    return {upright, italic};
}

// Comparing with these pairs checks both numbers at once: kItalic fails for a prompt that is
// missing, painted twice, or painted upright as well.
const QPair<int, int> kUpright{1, 0};
const QPair<int, int> kItalic{0, 1};
const QPair<int, int> kAbsent{0, 0};

} // namespace

class TstConfigLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowSizeAndTitle();
    void captionedControls_data();
    void captionedControls();
    void captionFollowsItsControl();
    void fontsAndColours_data();
    void fontsAndColours();
    void comboPromptShowsUntilAnEntryIsSelected();
    void fieldPromptShowsWhileEmptyEvenWithFocus();
    void comboSignalsOnlyUserSelection();
    void comboEntriesCarryObjects();
    void buttonColours();
    void focusOrder();
    void popupKeepsItsLookOnceTheFormIsShown();
    void loginFieldMenuInPortuguese();
    void firstPaintWithLargeLists();
    void screenshot();

private:
    QWidget *control(const char *name) const;

    // Owns the widgets of the form. m_ui holds plain pointers into this tree, so they must not be
    // used once the window is gone.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Ui::TFrmProtocoloNotificacoes> m_ui;
};

// Called once, ahead of the first init(), so the resources are set up before a form that shows
// pictures is built.
void TstConfigLook::initTestCase()
{
    initBrevoraResources();
}

// The form is shown and exposed here because the visibility, focus and mouse checks in the tests
// mean nothing on a hidden window.
void TstConfigLook::init()
{
    m_window = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::TFrmProtocoloNotificacoes>();
    // Creates the controls as children of the plain widget and stores their addresses in m_ui.
    m_ui->setupUi(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TstConfigLook::cleanup()
{
    // The pointers are dropped before the widgets they point to; deleting the window then deletes
    // the whole form.
    m_ui.reset();
    m_window.reset();
}

QWidget *TstConfigLook::control(const char *name) const
{
    // Searches the whole tree below the window and gives null for an unknown name, which lets the
    // data rows name their controls as text.
    return m_window->findChild<QWidget *>(QLatin1String(name));
}

void TstConfigLook::windowSizeAndTitle()
{
    QCOMPARE(m_window->size(), QSize(427, 540));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(m_window->minimumSize(), QSize(427, 540));
    QCOMPARE(m_window->maximumSize(), QSize(427, 540));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Notificações de protocolo."));
    QCOMPARE(m_window->palette().color(QPalette::Window), QColor(Qt::white));

    // Header along the top, footer along the bottom, both full width.
    QCOMPARE(m_ui->Panel1->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(m_ui->Panel1->width(), 427);
    // The footer takes the last 41 rows: it starts at 540 - 41 = 499 and ends at the window's
    // bottom edge.
    QCOMPARE(m_ui->Pnl->geometry(), QRect(0, 540 - 41, 427, 41));
    QCOMPARE(m_ui->Image1->size(), QSize(30, 40));
    // QRect::center() works in whole pixels, so items with even and odd heights can be centred on
    // each other and still differ by one.
    QVERIFY(qAbs(m_ui->Image1->geometry().center().y() - m_ui->Label5->geometry().center().y()) <= 1);
    // With the footer at 499, the last row of the button must lie above 489.
    QVERIFY(m_ui->btnFecharConfiguracao->geometry().bottom() < m_ui->Pnl->y() - 10);

    // The background picture lies under every control it overlaps.
    QCOMPARE(m_window->children().indexOf(m_ui->imgLogoConfig), 0);
    // A child at index 0 is at the bottom of the stacking order. The picture must be loaded and
    // overlap cbEstado, or the childAt() check, which answers the topmost child at a point, would
    // prove nothing about the stacking.
    QVERIFY(!m_ui->imgLogoConfig->pixmap().isNull());
    QVERIFY(m_ui->imgLogoConfig->geometry().intersects(m_ui->cbEstado->geometry()));
    QCOMPARE(m_window->childAt(m_ui->cbEstado->geometry().center()), m_ui->cbEstado);
}

// The values of each row follow the order of the columns. The rows run from top to bottom of the
// window, and `above` names the control from which the gap is measured.
void TstConfigLook::captionedControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("gapAbove"); // from the bottom of the widget above
    QTest::addColumn<QString>("above");

    QTest::newRow("cbEstado") << "cbEstado"
                              << "ESTADO"
                              << "Selecione o Estado" << true << 15 << "Label1";
    // The municipality and entity lists start disabled; they have nothing to offer until the
    // choice before them is made.
    QTest::newRow("cbMunicipio") << "cbMunicipio"
                                 << "MUNICÍPIO"
                                 << "Selecione o município" << false << 25 << "cbEstado";
    QTest::newRow("cbEntidade") << "cbEntidade"
                                << "ENTIDADE"
                                << "Selecione a entidade" << false << 25 << "cbMunicipio";
    QTest::newRow("EdtLogin") << "EdtLogin"
                              << "LOGIN"
                              << "informe o usuário de acesso" << true << 20 << "cbEntidade";
}

void TstConfigLook::captionedControls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, prompt);
    QFETCH(bool, enabled);
    QFETCH(int, gapAbove);
    QFETCH(QString, above);

    // The temporary byte array lives until the end of the statement, long enough for the lookup.
    QWidget *widget = control(name.toLatin1().constData());
    QVERIFY(widget);
    // Reading the properties by name lets one test serve both the combo boxes and the line edit
    // without a cast.
    QCOMPARE(widget->property("caption").toString(), caption);
    QCOMPARE(widget->property("prompt").toString(), prompt);
    // Caption and prompt are also given as accessible texts, so a screen reader can announce what
    // is otherwise just painted near or in the control.
    QCOMPARE(widget->accessibleName(), caption);
    QCOMPARE(widget->accessibleDescription(), prompt);
    QCOMPARE(widget->isEnabled(), enabled);

    // Width less 50 on each side, the layout's gap above it.
    QCOMPARE(widget->x(), 50);
    QCOMPARE(widget->width(), 427 - 100);
    // bottom() is the last row inside a rectangle, hence the extra 1. With the upper widget ending
    // at row 99 and this one starting at 115, the gap is 115 - 99 - 1 = 15 rows.
    QCOMPARE(widget->y() - control(above.toLatin1().constData())->geometry().bottom() - 1, gapAbove);

    // The caption: a visible label just above the top-left corner, enabled even over a disabled list,
    // painted upright once; the prompt painted in italics once.
    auto *label = m_window->findChild<QLabel *>(name + QStringLiteral("Caption"));
    // The label is found by the name derived from its control: cbEstado has cbEstadoCaption.
    QVERIFY(label);
    QCOMPARE(label->text(), caption);
    QVERIFY(label->isVisible());
    QVERIFY(label->isEnabled());
    QCOMPARE(label->x(), widget->x());
    // Together with the next check this allows a bottom row from y - 3 to y - 1, which leaves
    // between two and zero free rows above the control.
    QVERIFY(label->geometry().bottom() < widget->y());
    QVERIFY(label->geometry().bottom() >= widget->y() - 3);
    // The caption must fit in the gap without touching the widget above.
    QVERIFY(label->geometry().top() > control(above.toLatin1().constData())->geometry().bottom());
    QCOMPARE(label->buddy(), widget);

    // The whole window is rendered, not just the control, so a caption or prompt painted a second
    // time elsewhere would fail the count.
    QCOMPARE(paintedCount(m_window.get(), caption), kUpright);
    QCOMPARE(paintedCount(m_window.get(), prompt), kItalic);
}

void TstConfigLook::captionFollowsItsControl()
{
    QWidget host;
    host.resize(300, 200);
    // Declared after the host and so destroyed before it: the combo takes itself out of the host's
    // children and is not deleted twice.
    auto combo = std::make_unique<CaptionedComboBox>(&host);
    combo->setObjectName(QStringLiteral("cbTeste"));
    combo->setCaption(QStringLiteral("TESTE"));
    combo->setGeometry(20, 60, 200, 27);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QLabel *label = combo->captionLabel();
    QVERIFY(label);
    // The name comes from the control's object name plus "Caption", as with the controls of the
    // form.
    QCOMPARE(label->objectName(), QStringLiteral("cbTesteCaption"));
    // The label is a sibling of the combo, not its child. It therefore inherits neither position,
    // visibility nor lifetime from the combo, and each of these is checked in turn below.
    QCOMPARE(label->parentWidget(), &host);
    QVERIFY(label->isVisible());

    // A shown widget gets its move event during the call, so the label can be checked straight
    // away without waiting.
    combo->move(40, 120);
    QCOMPARE(label->x(), 40);
    QVERIFY(label->geometry().bottom() < 120);

    combo->setEnabled(false);
    // Disabling passes from parent to child, and as a sibling the label is not affected: the
    // caption stays readable over a disabled list.
    QVERIFY(label->isEnabled());

    combo->hide();
    QVERIFY(!label->isVisible());
    combo->show();
    QVERIFY(label->isVisible());

    // Created before it has a parent, as a form may do: the caption appears once it has one.
    auto field = std::make_unique<CaptionedLineEdit>();
    field->setCaption(QStringLiteral("DEPOIS"));
    // Without a parent there is no widget to put the label in, so none exists yet, although the
    // caption text is already set.
    QVERIFY(!field->captionLabel());
    field->setParent(&host);
    field->setGeometry(20, 170, 200, 27);
    // setParent() hides a widget, so it has to be shown again, and the caption with it.
    field->show();
    QVERIFY(field->captionLabel());
    QCOMPARE(field->captionLabel()->text(), QStringLiteral("DEPOIS"));
    QVERIFY(field->captionLabel()->isVisible());

    // The caption goes with its control.
    QPointer<QLabel> caption = combo->captionLabel();
    // The host is still alive here, so a null QPointer shows that the combo's own end removed the
    // label.
    combo.reset();
    QVERIFY(caption.isNull());
}

// The family is the one asked for first; sizes are in pixels, so they do not depend on the
// screen's resolution.
void TstConfigLook::fontsAndColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("Label5") << "Label5"
                            << "Trebuchet MS" << 16 << false << QColor(0x33, 0x33, 0x33);
    QTest::newRow("lblSaudacaoConfig") << "lblSaudacaoConfig"
                                       << "Roboto" << 33 << true << QColor(0x33, 0x33, 0x33);
    QTest::newRow("Label1") << "Label1"
                            << "Roboto" << 16 << false << QColor(0x36, 0x67, 0x7D);
    QTest::newRow("EdtLogin") << "EdtLogin"
                              << "Roboto" << 13 << false << QColor(0x33, 0x33, 0x33);
    QTest::newRow("btnEntrar") << "btnEntrar"
                               << "Roboto" << 13 << true << QColor(Qt::white);
    QTest::newRow("btnFecharConfiguracao") << "btnFecharConfiguracao"
                                           << "Roboto" << 13 << true << QColor(0x33, 0x33, 0x33);
}

void TstConfigLook::fontsAndColours()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);

    QWidget *widget = control(name.toLatin1().constData());
    QVERIFY(widget);
    const QFont font = widget->font();
    // families() is an order of preference: the first entry is the wanted font, the later ones are
    // fallbacks.
    QVERIFY(!font.families().isEmpty());
    QCOMPARE(font.families().first(), family);
    QVERIFY2(font.families().size() > 1, "a fallback family is given for machines without the first");
    // pixelSize() answers -1 for a font whose size was given in points, so this also checks the
    // unit.
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.bold(), bold);
    // foregroundRole() names the palette entry a widget draws its text with, so one line serves
    // labels, field and buttons.
    QCOMPARE(widget->palette().color(widget->foregroundRole()), colour);
    // font() reports what was requested, QFontInfo what the system really matched. The Trebuchet
    // MS row is left out, as that font may be replaced by its fallback.
    if (family == QLatin1String("Roboto"))
        QCOMPARE(QFontInfo(font).family(), family); // installed here, so it must be the one used

    // The cast gives null for the field and the buttons, so the word wrap is checked on labels
    // alone.
    auto *label = qobject_cast<QLabel *>(widget);
    if (label && name != QLatin1String("Label5"))
        QVERIFY(label->wordWrap());
}

void TstConfigLook::comboPromptShowsUntilAnEntryIsSelected()
{
    CaptionedComboBox *combo = m_ui->cbEstado;
    const QString prompt = QStringLiteral("Selecione o Estado");

    combo->addItem(QStringLiteral("Bahia  (BA)"));
    combo->addItem(QStringLiteral("Sergipe  (SE)"));
    // A plain QComboBox makes the first entry added to an empty list current. This one has to stay
    // at -1, or the prompt would vanish as soon as the list is filled.
    QCOMPARE(combo->currentIndex(), -1); // filling the list selects nothing
    QVERIFY(combo->isPromptShown());
    QCOMPARE(paintedCount(combo, prompt), kItalic);

    // hasFocus() is true only in the active window, so activation has to come first.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    combo->setFocus();
    QVERIFY(combo->hasFocus());
    QCOMPARE(paintedCount(combo, prompt), kItalic);

    // Prompt and entry share the same place: selecting an entry must remove the one and paint the
    // other upright.
    combo->setCurrentIndex(1);
    QVERIFY(!combo->isPromptShown());
    QCOMPARE(paintedCount(combo, prompt), kAbsent);
    QCOMPARE(paintedCount(combo, QStringLiteral("Sergipe  (SE)")), kUpright);

    combo->setCurrentIndex(-1);
    QCOMPARE(paintedCount(combo, prompt), kItalic);

    // An entry is selected first so that clear() itself has to bring the prompt back.
    combo->setCurrentIndex(0);
    combo->clear();
    QCOMPARE(paintedCount(combo, prompt), kItalic);

    // Disabled, the prompt still shows.
    QCOMPARE(paintedCount(m_ui->cbMunicipio, QStringLiteral("Selecione o município")), kItalic);
}

void TstConfigLook::fieldPromptShowsWhileEmptyEvenWithFocus()
{
    CaptionedLineEdit *field = m_ui->EdtLogin;
    const QString prompt = QStringLiteral("informe o usuário de acesso");
    QVERIFY(field->text().isEmpty());
    QCOMPARE(paintedCount(field, prompt), kItalic);

    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    field->setFocus();
    QVERIFY(field->hasFocus());
    // The prompt must survive the cursor entering the field, since only text is meant to remove
    // it.
    QCOMPARE(paintedCount(field, prompt), kItalic);

    // Typed as key events rather than set with setText(), so the prompt is tested against the path
    // a user takes.
    QTest::keyClicks(field, QStringLiteral("maria"));
    QCOMPARE(field->text(), QStringLiteral("maria"));
    QVERIFY(!field->isPromptShown());
    QCOMPARE(paintedCount(field, prompt), kAbsent);
    // The italics belong to the prompt: typed text must be painted in one upright run.
    QCOMPARE(paintedCount(field, QStringLiteral("maria")), kUpright);

    field->clear();
    QCOMPARE(paintedCount(field, prompt), kItalic);

    // A blank is text: the prompt stays away.
    QTest::keyClick(field, Qt::Key_Space);
    QCOMPARE(paintedCount(field, prompt), kAbsent);
}

void TstConfigLook::comboSignalsOnlyUserSelection()
{
    CaptionedComboBox *combo = m_ui->cbEstado;
    // The spy is attached before the list is filled, so a signal raised by adding entries would be
    // counted too.
    QSignalSpy user(combo, &CaptionedComboBox::userChanged);
    // The literals hold UTF-8 bytes ("Ceará"), hence fromUtf8().
    for (const char *text : {"Alagoas  (AL)", "Bahia  (BA)", "Ceará  (CE)"})
        combo->addItem(QString::fromUtf8(text));

    // From code: silent.
    combo->setCurrentIndex(1);
    // The calls cover a selection, its removal, another selection, and a clear() that drops a
    // selected entry. Each changes the current index, and none may look like a choice of the user.
    combo->setCurrentIndex(-1);
    combo->setCurrentIndex(2);
    combo->clear();
    for (const char *text : {"Alagoas  (AL)", "Bahia  (BA)", "Ceará  (CE)"})
        combo->addItem(QString::fromUtf8(text));
    QCOMPARE(user.count(), 0);

    // By the user, from the keyboard: one signal per choice, after the selection has changed.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    combo->setFocus();
    // currentIndex() cannot answer -2, so that value would mean the signal never came, whereas -1
    // would mean it came before the selection changed.
    int indexSeen = -2;
    connect(combo, &CaptionedComboBox::userChanged, combo, [&] { indexSeen = combo->currentIndex(); });
    // The refilled list has nothing selected, so the first Down goes from -1 to 0 and the second
    // from 0 to 1.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(user.count(), 1);
    QCOMPARE(indexSeen, 0);
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(user.count(), 2);
    QCOMPARE(indexSeen, 1);
}

void TstConfigLook::comboEntriesCarryObjects()
{
    struct Model
    {
        int id;
    };
    Model first{7};
    Model second{9};
    // A const object can be stored as well; it is read back below with a const type.
    const Model constant{11};

    CaptionedComboBox *combo = m_ui->cbMunicipio;
    // The list is still empty and answers null. Its being disabled does not stop code from filling
    // it.
    QCOMPARE(combo->currentObject<Model>(), nullptr);
    combo->addObjectItem(QStringLiteral("Aracaju"), &first);
    combo->addObjectItem(QStringLiteral("Itabaiana"), &second);
    combo->addObjectItem(QStringLiteral("Lagarto"), &constant);
    combo->addItem(QStringLiteral("sem objeto"));

    // The comparison is by address: the list hands back the very object it was given, not a copy.
    QCOMPARE(combo->itemObject<Model>(0), &first);
    QCOMPARE(combo->itemObject<Model>(1), &second);
    QCOMPARE(combo->itemObject<const Model>(2), &constant);
    // Entry 3 exists but carries no object, and index 4 is past the end; both answer null.
    QCOMPARE(combo->itemObject<Model>(3), nullptr);
    QCOMPARE(combo->itemObject<Model>(4), nullptr);
    // There are entries now, but none is current, so there is no current object either.
    QCOMPARE(combo->currentObject<Model>(), nullptr);
    combo->setCurrentIndex(1);
    QCOMPARE(combo->currentObject<Model>()->id, 9);
    QCOMPARE(combo->currentText(), QStringLiteral("Itabaiana"));
}

void TstConfigLook::buttonColours()
{
    // What one button must look like: its fill at rest, its fill under the mouse, and the colour
    // of its outline.
    struct Case
    {
        QPushButton *button;
        int height;
        QColor normal;
        QColor hot;
        QColor border;
    };
    const Case cases[] = {
        {m_ui->btnEntrar, 30, QColor(0x1F, 0x6E, 0x95), QColor(0x51, 0x98, 0xB7), QColor(0x1F, 0x6E, 0x95)},
        {m_ui->btnFecharConfiguracao, 29, QColor(0xE6, 0xE6, 0xE6), QColor(0xCF, 0xCF, 0xCF), QColor(0x1F, 0x6E, 0x95)},
    };
    for (const Case &c : cases) {
        QPushButton *button = c.button;
        QCOMPARE(button->height(), c.height);
        QCOMPARE(button->x(), 50);
        QCOMPARE(button->width(), 427 - 100);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        // x = 6 is past the border and short of the text, so the pixel shows the plain fill;
        // `edge` takes the top row, where the border is drawn.
        const QPoint inside(6, button->height() / 2); // left of the centred caption
        const QPoint edge(button->width() / 2, 0);
        QImage image = button->grab().toImage();
        QCOMPARE(image.pixelColor(inside), c.normal);
        QCOMPARE(image.pixelColor(edge), c.border);

        QTest::mouseMove(button, button->rect().center());
        // The hover state follows from enter and leave events, so the check polls while events are
        // processed.
        QTRY_VERIFY(button->underMouse());
        image = button->grab().toImage();
        QCOMPARE(image.pixelColor(inside), c.hot);
        // The point (5, 100) lies left of the buttons, which start at x = 50. Leaving the button
        // lets the next one be grabbed in its normal colour.
        QTest::mouseMove(m_window.get(), QPoint(5, 100));
        QTRY_VERIFY(!button->underMouse());
    }
}

void TstConfigLook::focusOrder()
{
    // The order the controls stand in, top to bottom.
    const QStringList expected{QStringLiteral("cbEstado"),   QStringLiteral("cbMunicipio"),
                               QStringLiteral("cbEntidade"), QStringLiteral("EdtLogin"),
                               QStringLiteral("btnEntrar"),  QStringLiteral("btnFecharConfiguracao")};

    QStringList chain;
    QWidget *widget = m_ui->cbEstado;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != m_ui->cbEstado && chain.size() <= expected.size());
    QCOMPARE(chain, expected);

    // And the Tab key follows it, once every control can take the focus.
    m_ui->cbMunicipio->setEnabled(true);
    m_ui->cbEntidade->setEnabled(true);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_ui->cbEstado->setFocus();
    QStringList tabbed{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabbed << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(tabbed, expected + QStringList{QStringLiteral("cbEstado")});
}

// The form's style sheet names parts (Panel1) that the popups have too, and the popups are the main
// window's children: once the form is built they must still look as before.
void TstConfigLook::popupKeepsItsLookOnceTheFormIsShown()
{
    QWidget owner; // the main window, whose form is built when first shown
    // Builds a popup, takes its picture and destroys it, so the second call makes a new child that
    // meets the owner's style sheet. Besides the picture it returns the light colour, a pixel
    // inside the panel and the panel's corner pixel.
    const auto popupPicture = [&owner] {
        TFrmNotificacao popup(&owner);
        // The picture must depend on nothing but the fixed texts below: the timer is stopped and
        // the version label hidden.
        popup.Timer1->stop();
        popup.LblCaption->setText(QStringLiteral("Olá Maria,"));
        popup.lblVersion->setVisible(false);
        popup.LblMsg->setText(QStringLiteral("Você possui 3 documento(s) novo(s) em sua caixa de entrada."));
        popup.resize(396, 120);
        popup.show();
        // A warning and not QVERIFY, whose bare return does not compile in a lambda that returns a
        // value.
        if (!QTest::qWaitForWindowExposed(&popup))
            qWarning("the popup was not exposed");
        const QImage picture = popup.grab().toImage();
        // The left panel: the system's 3-D light colour inside a sunken frame.
        const QColor light = popup.Panel1->palette().color(QPalette::Midlight);
        // Three pixels in from the corner is past the bevel; the corner itself lies on it.
        const QRect panel = popup.Panel1->geometry();
        return std::tuple{picture, light.rgb(), picture.pixel(panel.left() + 3, panel.top() + 3),
                          picture.pixel(panel.topLeft())};
    };

    const auto [before, light, inside, corner] = popupPicture();
    // The first picture is checked on its own, because the comparison at the end would also pass
    // for two equally wrong pictures.
    QCOMPARE(inside, light);
    QVERIFY(corner != light); // the bevel

    // setupUi() gives the owner the form's style sheet, which Qt applies to child widgets as well,
    // those created later included.
    Ui::TFrmProtocoloNotificacoes form;
    form.setupUi(&owner);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    const auto after = std::get<0>(popupPicture());
    // Images compare pixel by pixel, so a single rule of the form reaching the popup shows up.
    QCOMPARE(after, before);
}

// Qt's own texts come in Portuguese too: the login field's context menu, for one.
void TstConfigLook::loginFieldMenuInPortuguese()
{
    // The menu looks up its texts when it is created, so the translation has to be loaded first.
    QVERIFY(loadQtTranslation());
    // The caller owns the menu that createStandardContextMenu() returns.
    const std::unique_ptr<QMenu> menu(m_ui->EdtLogin->createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        // Separators have no text. An action's text can carry a shortcut after a tab and an
        // ampersand for the mnemonic: "&Undo\tCtrl+Z" is reduced to "Undo".
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Desfazer"), QStringLiteral("Refazer"), QStringLiteral("Recortar"),
                                 QStringLiteral("Copiar"), QStringLiteral("Colar"), QStringLiteral("Excluir"),
                                 QStringLiteral("Selecionar tudo")}));
}

namespace {

// The form filled as for a large state: 853 municipalities and 2,000 entities, the last of each
// selected, or only the selected ones; with the lists' shipped size policy or Qt's default.
struct FilledForm
{
    QWidget window;
    Ui::TFrmProtocoloNotificacoes ui;
    qint64 firstPaintNs = -1;

    FilledForm(bool large, bool defaultPolicy)
    {
        ui.setupUi(&window);
        const auto fill = [&](CaptionedComboBox *list, int count, const QString &pattern) {
            if (defaultPolicy)
                list->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
            list->setEnabled(true);
            for (int i = large ? 1 : count; i <= count; ++i)
                list->addItem(pattern.arg(i));
            list->setCurrentIndex(list->count() - 1);
        };
        fill(ui.cbEstado, 27, QStringLiteral("Estado número %1  (E%1)"));
        fill(ui.cbMunicipio, 853, QStringLiteral("Município de São José do %1"));
        fill(ui.cbEntidade, 2000, QStringLiteral("Câmara Municipal de Vereadores da Cidade %1"));
        ui.EdtLogin->setText(QStringLiteral("joao.silva"));
    }

    // From show() to the window's first paint.
    void showAndTime()
    {
        struct PaintWatch : QObject
        {
            QElapsedTimer clock;
            qint64 *painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && *painted < 0)
                    *painted = clock.nsecsElapsed();
                return false;
            }
        } watch;
        watch.painted = &firstPaintNs;
        window.installEventFilter(&watch);
        watch.clock.start();
        window.show();
        QTRY_VERIFY(firstPaintNs >= 0);
        window.removeEventFilter(&watch);
    }
};

} // namespace

// A few thousand entries do not hold up the window's first paint: the lists take their width from
// the layout rather than measure every entry. The pixels are those of lists holding only the
// selected entries, and those of Qt's own size policy.
// What the large lists may add to the first paint. AddressSanitizer's instrumented code runs about
// three times slower; measuring every entry, as the combo boxes did, costs several times more even so.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 LargeListsPaintBoundNs = 30'000'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr qint64 LargeListsPaintBoundNs = 30'000'000;
#else
constexpr qint64 LargeListsPaintBoundNs = 10'000'000;
#endif
#else
constexpr qint64 LargeListsPaintBoundNs = 10'000'000;
#endif

void TstConfigLook::firstPaintWithLargeLists()
{
    FilledForm(false, false).showAndTime(); // fonts and styles loaded once, before any timing
    qint64 small = std::numeric_limits<qint64>::max();
    qint64 large = small;
    qint64 measured = small;
    QList<QImage> pictures;                   // each grabbed while it is the newest window, the one with the focus
    for (int round = 0; round < 5; ++round) { // the fastest of five: a busy machine only slows some
        for (const auto &[many, measuring, fastest] :
             {std::tuple{false, false, &small}, {true, false, &large}, {true, true, &measured}}) {
            FilledForm form(many, measuring);
            form.showAndTime();
            *fastest = qMin(*fastest, form.firstPaintNs);
            if (round == 0)
                pictures << form.window.grab().toImage();
        }
    }
    QVERIFY(pictures[1].save(testOutputPath(QStringLiteral("config_window_large_lists.png"))));
    QCOMPARE(pictures[1], pictures[0]);
    QCOMPARE(pictures[1], pictures[2]);
    qInfo("first paint: %.1f ms with the selected entries only, %.1f ms with 2,880 entries, %.1f ms with 2,880 "
          "entries measured",
          small / 1e6, large / 1e6, measured / 1e6);
    QVERIFY2(large - small < LargeListsPaintBoundNs, qPrintable(QString::number((large - small) / 1e6)));
}

// Pictures of the window as a user first sees it and filled in, for people to look at.
void TstConfigLook::screenshot()
{

    // Taken before anything is filled in, and kept to compare with the filled window below.
    QImage empty = m_window->grab().toImage();
    QCOMPARE(empty.size(), QSize(427, 540));
    QVERIFY(empty.save(testOutputPath(QStringLiteral("config_window_empty.png"))));

    m_ui->cbEstado->addItem(QStringLiteral("Sergipe  (SE)"));
    // Adding an entry selects nothing in these lists, so each one is selected explicitly.
    m_ui->cbEstado->setCurrentIndex(0);
    m_ui->cbMunicipio->setEnabled(true);
    m_ui->cbMunicipio->addItem(QStringLiteral("Nossa Senhora do Socorro"));
    m_ui->cbMunicipio->setCurrentIndex(0);
    m_ui->cbEntidade->setEnabled(true);
    m_ui->cbEntidade->addItem(QStringLiteral("Prefeitura Municipal de Nossa Senhora do Socorro"));
    m_ui->cbEntidade->setCurrentIndex(0);
    m_ui->EdtLogin->setText(QStringLiteral("joao.silva"));

    const QImage filled = m_window->grab().toImage();
    QVERIFY(filled.save(testOutputPath(QStringLiteral("config_window.png"))));
    // Guards against a picture in which the choices were set but not painted.
    QVERIFY(filled != empty);

    // The open list, and the buttons under the mouse.
    m_ui->cbMunicipio->addItem(QStringLiteral("Aracaju"));
    m_ui->cbMunicipio->addItem(QStringLiteral("Itabaiana"));
    m_ui->cbMunicipio->showPopup();
    // The open list is a top-level window of its own and would be missing from a grab of m_window.
    QWidget *popup = m_ui->cbMunicipio->view()->window();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(popup->grab().save(testOutputPath(QStringLiteral("config_window_list.png"))));
    // The list is closed first, since an open popup takes the mouse events meant for the button.
    m_ui->cbMunicipio->hidePopup();
    QTest::mouseMove(m_ui->btnEntrar, m_ui->btnEntrar->rect().center());
    QTRY_VERIFY(m_ui->btnEntrar->underMouse());
    QVERIFY(m_window->grab().save(testOutputPath(QStringLiteral("config_window_hot.png"))));
}

// The Q_OBJECT class is declared in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TstConfigLook)
#include "tst_configlook.moc"
