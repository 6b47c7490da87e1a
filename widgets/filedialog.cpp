#include "filedialog.h"

#include <QFileDialog>

namespace kestrom {

namespace {

OpenFileHandler& handler()
{
    static OpenFileHandler current;
    return current;
}

} // namespace

std::optional<QString> showOpenFileDialog(QWidget* parent, const OpenFileRequest& request)
{
    if (handler()) {
        return handler()(request);
    }
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The folder must exist, the file need not: the caller says when it does not.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

void setOpenFileHandler(OpenFileHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace kestrom
