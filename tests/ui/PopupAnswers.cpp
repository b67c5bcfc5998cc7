/*
 * Answers popups from inside the blocking call that opens them: the timer in whileOpen() fires in
 * the popup's own nested event loop, where the answer lambda reads the texts and closes it. Only
 * then does action() return, and the collected text goes back to the caller.
 */
#include "PopupAnswers.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace {

// Runs action; meanwhile, once shown() finds the popup, answer() deals with it, once.
template<typename Popup>
void whileOpen(const std::function<void()> &action, Popup *(*shown)(), const std::function<void(Popup *)> &answer)
{
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        Popup *popup = shown();
        if (!popup)
            return;
        // Stopped before answering, since the answer may itself run an event loop in which another
        // tick would answer a second time.
        picker.stop();
        answer(popup);
    });
    picker.start(10);
    action();
}

QMenu *shownMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QMessageBox *shownBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

} // namespace

QStringList popupMenu(const std::function<void()> &action, const QString &choose)
{
    QStringList texts;
    whileOpen<QMenu>(action, shownMenu, [&](QMenu *menu) {
        QAction *chosen = nullptr;
        for (QAction *item : menu->actions()) {
            texts.append(item->isSeparator() ? QStringLiteral("-") : item->text());
            if (!choose.isEmpty() && item->text() == choose)
                chosen = item;
        }
        // The menu is closed before the trigger, so that a slot opening a dialog does not run
        // under an open popup.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    return texts;
}

QString answerQuestion(const std::function<void()> &action, QMessageBox::StandardButton button)
{
    QString text;
    whileOpen<QMessageBox>(action, shownBox, [&](QMessageBox *box) {
        text = box->text();
        box->button(button)->click();
    });
    return text;
}
