#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace kestrom {

// The file-open dialog goes through here, so that tests can answer it instead of a modal
// dialog blocking the run.
struct OpenFileRequest
{
    QString title;
    QString fileName;        // the name offered at first (with or without a folder)
    QString defaultSuffix;   // added to a typed name that has none ("mdb")
    QStringList nameFilters; // "Access databases(*.mdb)", then "All files (*)"
};

// Shows the dialog (modal); returns the chosen name, or nullopt when it was cancelled. The
// chosen file need not exist.
std::optional<QString> showOpenFileDialog(QWidget* parent, const OpenFileRequest& request);

// Replaces the real dialog while the handler is set (tests); an empty handler restores it.
using OpenFileHandler = std::function<std::optional<QString>(const OpenFileRequest& request)>;
void setOpenFileHandler(OpenFileHandler handler);

} // namespace kestrom
