#pragma once

#include "historypurge.h"
#include "optionshost.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QtGlobal>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace kestrom {
class ElidedText;
class SpinButton;
} // namespace kestrom

// The viewer's settings dialog: display and comparison defaults, the purge of old history,
// the directory levels of every node and the database file with its compact and repair
// command. Opened modally by the main window, which it reaches only through `host`; without an
// open database (at start-up, when the stored file is missing or cannot be opened) it offers
// the database file alone.
class frmOptions : public QDialog
{
    Q_OBJECT

public:
    enum Tab
    {
        DefaultsTab,
        PurgingTab,
        DirectoryLevelsTab,
        DatabaseTab,
    };

    explicit frmOptions(kestrom::viewer::OptionsHost& host, QWidget* parent = nullptr);
    ~frmOptions() override;

    // Loads the dialog and shows it modally. Returns at once, without showing it, when its
    // load ended the program.
    void showModal();

    // Procedures.
    // Returns false when the user chose to quit.
    bool ShowDatabaseTabOnly();
    void UpdateDBSize();
    // Deletes the history rows whose stamps fall in `wh` from the four history tables, in a
    // transaction nested in the caller's; raises the engine's error, which leaves the nested
    // part rolled back and the caller's transaction for the caller to roll back.
    kestrom::queries::PurgeCounts DeleteThem(const QList<kestrom::queries::StampRange>& wh);
    // Writes the level of every row of lvDl into Todo in one transaction. Returns false when
    // the write failed (nothing was changed, the error was shown): the dialog stays open.
    bool SaveDirectoryLevels();

    // Event handlers.
    // Returns false when its load ended the program.
    bool Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdBrowse_Click();
    void cmdCompact_Click();
    // Compact and repair of a database on a server: its index check and vacuum, no backup.
    void compactServerDatabase(const QString& location);
    // The purge of old history, with the limits and the weekday as the Purging tab shows them.
    void cmdDoitnow_Click();
    void spnA_SpinUp(int Index);
    void spnA_SpinDown(int Index);
    // The tab switch; `PreviousTab` is the tab shown before it.
    void stab_Click(int PreviousTab);
    void lvDl_Click();
    void spnDl_SpinUp();
    void spnDl_SpinDown();

    [[nodiscard]] QTabWidget* tabs() const noexcept { return stab; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void placeControls();
    void centreOnScreen();
    // Says on the Purging and Directory levels tabs whether the open database can be written,
    // and enables their commands accordingly.
    void showWriteAccess();
    // Why `file` cannot serve as the database (the engine's words in a message naming the file
    // and the database that stays), or empty when it opens as a Kestrom database.
    [[nodiscard]] QString openProblem(const QString& file);
    void setPurgeProgress(int percent);
    // Asks once whether to purge, saying what goes: the cut-offs and the rows counted.
    [[nodiscard]] bool askPurge(const kestrom::queries::PurgeLimits& limits, const QDateTime& now,
                                const kestrom::queries::PurgeCounts& counts);
    [[nodiscard]] static QString countsText(const kestrom::queries::PurgeCounts& counts);
    void spnDl_Spin(int step);

    kestrom::viewer::OptionsHost& m_host;
    QString m_lastGoodName;
    int m_currentTab = DefaultsTab;
    // The default depth of the Directory levels tab, as its "<Default>" row showed it at the
    // last click.
    qint16 m_defaultDepth = 0;
    bool m_fillingLevels = false; // lvDl is being filled: its selection is no click
    bool m_toldLevelRows = false; // the odd Todo rows were reported once this opening

    QTabWidget* stab = nullptr;
    QPushButton* cmdOK = nullptr;
    // Defaults.
    QCheckBox* chkDiskAtStartup = nullptr;
    QGroupBox* Frame5 = nullptr;
    QComboBox* cmbCompare = nullptr;
    QGroupBox* Frame1 = nullptr;
    QComboBox* cmbSorting = nullptr;
    QRadioButton* optSortOrder[2] = {};
    QPushButton* cmdCancel = nullptr;
    // Purging.
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame4[2] = {};
    QLineEdit* period[3] = {};
    kestrom::SpinButton* spnA[3] = {};
    QLabel* Label4 = nullptr;
    QComboBox* cmbFirstDay = nullptr;
    QPushButton* cmdDoitnow = nullptr;
    QProgressBar* pbarchive = nullptr;
    QLabel* lblPurgeReadOnly = nullptr;
    // Directory levels.
    QLabel* Label1 = nullptr;
    QTreeWidget* lvDl = nullptr;
    kestrom::SpinButton* spnDl = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    kestrom::ElidedText* lblExample = nullptr;
    QLabel* lblLevelsReadOnly = nullptr;
    // Database.
    QLabel* Label8 = nullptr;
    QLineEdit* txtdatabase = nullptr;
    QPushButton* cmdCompact = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QLabel* lblDBsize = nullptr;
};
