#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

// Answers for the popups a window test opens: they block until closed, so a timer answers
// them while action runs.

// Runs action while a popup menu opens; the texts of the menu's actions (separators as "-"),
// after triggering the one named choose (or closing the menu when choose is empty).
QStringList popupMenu(const std::function<void()> &action, const QString &choose = {});

// Runs action while a modal message box may open; the box's text (empty when none opened),
// after pressing its button given.
QString answerQuestion(const std::function<void()> &action, QMessageBox::StandardButton button);
