#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kestrom {

// The colour dialog goes through here, so that tests can answer it instead of a modal dialog
// blocking the run.
struct ColourRequest
{
    QString title;
    QColor initial; // preselected
};

// Shows the dialog (modal); returns the chosen colour, or nullopt when it was cancelled.
std::optional<QColor> showColourDialog(QWidget* parent, const ColourRequest& request);

// Replaces the real dialog while the handler is set (tests); an empty handler restores it.
using ColourHandler = std::function<std::optional<QColor>(const ColourRequest& request)>;
void setColourHandler(ColourHandler handler);

} // namespace kestrom
