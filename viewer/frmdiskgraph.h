#pragma once

#include "windowparts.h"

#include <QDateTime>
#include <QString>

namespace kestrom::charts {
class DiskGraph;
}

// The disk graph window ("Disk Graph"): one disk's used space and size over every recorded
// period up to a moment, with the forecast of the disk usage window's "Full in" column (the same
// fit over the same readings) drawn on to the day the disk is full. It reads through the main
// window's open database. Closing it destroys it; its placement is kept in the settings (section
// "frmDiskGraph").
class frmDiskGraph : public kestrom::viewer::ChildWindow
{
    Q_OBJECT

public:
    explicit frmDiskGraph(kestrom::viewer::MainWindowLink& main);
    ~frmDiskGraph() override;

    // Shows the window (placement restored on the first call) with the disk whose item key is
    // `diskKey` (r\node\drive) up to the period `at`; a disk not recorded then shows no lines.
    void showDisk(const QString& diskKey, const QDateTime& at);

    [[nodiscard]] kestrom::charts::DiskGraph* graph() const noexcept { return m_graph; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_placed = false;
    kestrom::charts::DiskGraph* m_graph = nullptr;
};
