/*
 * Builds the widgets of the pairing step, the folder step and the load error screen. Each
 * constructor lays out its controls in a card and connects them to a callback given by its owner;
 * the widgets decide nothing themselves. Errors come back through showError(), which writes to a
 * line that is hidden while it has no text.
 */
#include "onboarding_steps.h"

#include "ui/widgets/markup.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

// The layout is installed on `w`, which then owns it. Margins and spacing are zeroed in place of
// the style's defaults, so gaps come from explicit addSpacing() calls and the widgets themselves.
QVBoxLayout* columnOf(QWidget* w) {
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    return box;
}

QLabel* fieldLabel(const QString& text) {
    return label(text, QStringLiteral("field-label"));
}

// Starts hidden because it is empty; a hidden widget takes no room in its layout.
QLabel* errorLine() {
    auto* e = label({}, QStringLiteral("error"));
    e->setObjectName(QStringLiteral("error"));
    e->setWordWrap(true);
    e->hide();
    return e;
}

void setError(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

} // namespace

PairStep::PairStep(std::function<void(QString code)> pair, QWidget* parent)
    : QWidget(parent) {
    auto* box = columnOf(this);
    box->addWidget(heading(QStringLiteral("Step 1 of 3 — pair with your workshop")));
    // card() sets this to the layout inside the card, so it must be called before anything is
    // added through `c`.
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    c->addWidget(fieldLabel(QStringLiteral("Pairing code")));
    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setAccessibleName(QStringLiteral("Pairing code"));
    // Eight characters, the length of the placeholder below.
    m_code->setMaxLength(8);
    m_code->setPlaceholderText(QStringLiteral("KXRT4821"));
    QFont font = m_code->font();
    // Changes only how the text is drawn; m_code->text() still returns the letters in the case
    // they were typed.
    font.setCapitalization(QFont::AllUppercase);
    // The font above is a copy, so the change takes effect only when it is set back.
    m_code->setFont(font);
    setLetterSpacingEm(m_code, 0.2, 16);
    c->addWidget(m_code);
    auto* go = button(QStringLiteral("go"), QStringLiteral("Pair"));
    c->addSpacing(10);
    c->addWidget(go);
    m_error = errorLine();
    c->addWidget(m_error);
    c->addSpacing(10);
    auto* hint =
        label(QStringLiteral("Get the code in Nordvane Cloud → Machines → “Nordvane Box & other devices”."),
              QStringLiteral("hint"));
    hint->setWordWrap(true);
    c->addWidget(hint);
    box->addStretch(1);
    connect(go, &QPushButton::clicked, this, [this, pair = std::move(pair)] { pair(m_code->text()); });
    // Return goes through the button's click(), so both ways of submitting share one handler, and
    // a disabled button would stop both.
    connect(m_code, &QLineEdit::returnPressed, go, &QPushButton::click);
}

// The field is emptied and focused whatever the text is, so a call with an empty text also
// discards what was typed.
void PairStep::showError(const QString& text) {
    setError(m_error, text);
    m_code->clear();
    m_code->setFocus();
}

FolderStep::FolderStep(const QString& machineName, std::function<void()> pick, QWidget* parent)
    : QWidget(parent) {
    auto* box = columnOf(this);
    box->addWidget(heading(QStringLiteral("Step 3 of 3 — where do files for “") + machineName +
                           QStringLiteral("” go?")));
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    auto* hint =
        label(QStringLiteral("Pick the machine’s disk (USB cable) or the flash drive you carry to it."),
              QStringLiteral("hint"));
    hint->setWordWrap(true);
    c->addWidget(hint);
    c->addSpacing(10);
    auto* choose = button(QStringLiteral("pick"), QStringLiteral("Choose folder…"));
    c->addWidget(choose);
    m_error = errorLine();
    c->addWidget(m_error);
    box->addStretch(1);
    // The callback is moved into the connection, which lives as long as the button and this widget
    // do.
    connect(choose, &QPushButton::clicked, this, [pick = std::move(pick)] { pick(); });
}

void FolderStep::showError(const QString& text) {
    setError(m_error, text);
}

LoadErrorScreen::LoadErrorScreen(std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    auto* box = columnOf(this);
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    // The error stands above the button here, since it is the content of the screen and not an
    // answer to a press.
    m_error = errorLine();
    c->addWidget(m_error);
    c->addSpacing(10);
    auto* sync = button(QStringLiteral("sync"), QStringLiteral("Sync now"), QStringLiteral("secondary"));
    c->addWidget(sync);
    box->addStretch(1);
    connect(sync, &QPushButton::clicked, this, [retry = std::move(retry)] { retry(); });
}

void LoadErrorScreen::showError(const QString& text) {
    setError(m_error, text);
}

} // namespace nv::ui
