#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class KestromC;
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
class SpinButton;
}

// The viewer's settings dialog: display and comparison defaults, the purge of old history,
// the directory levels of every node and the database file with its compact and repair
// command. Opened modally by the main window; at start-up, when the viewer does not know its
// database file, it offers the database file alone.
class frmOptions : public QDialog
{
    Q_OBJECT

public:
    enum Tab
    {
        DefaultsTab,
        SchedulingTab,
        PurgingTab,
        DirectoryLevelsTab,
        DatabaseTab,
    };

    explicit frmOptions(KestromC& main);
    ~frmOptions() override;

    // Loads the dialog and shows it modally. Returns at once, without showing it, when its
    // load ended the program.
    void showModal();

    // Procedures.
    // Returns false when the user chose to quit.
    bool ShowDatabaseTabOnly();
    void UpdateDBSize();

    // Event handlers.
    // Returns false when its load ended the program.
    bool Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdBrowse_Click();
    void cmdCompact_Click();

    [[nodiscard]] QTabWidget* tabs() const noexcept { return stab; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void placeControls();
    void centreOnScreen();

    KestromC& m_main;
    QString m_lastGoodName;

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
    // Scheduling (never shown).
    QGroupBox* fraDays = nullptr;
    QCheckBox* chkDays[7] = {};
    QLabel* lblTime = nullptr;
    QLineEdit* txtTime = nullptr;
    QLabel* lblScheduling = nullptr;
    QLabel* lblNotYet = nullptr;
    // Purging.
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame4[2] = {};
    QLineEdit* period[3] = {};
    kestrom::SpinButton* spnA[3] = {};
    QLabel* Label4 = nullptr;
    QComboBox* cmbFirstDay = nullptr;
    QPushButton* cmdDoitnow = nullptr;
    QProgressBar* pbarchive = nullptr;
    // Directory levels.
    QLabel* Label1 = nullptr;
    QTreeWidget* lvDl = nullptr;
    kestrom::SpinButton* spnDl = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lblExample = nullptr;
    // Database.
    QLabel* Label8 = nullptr;
    QLineEdit* txtdatabase = nullptr;
    QPushButton* cmdCompact = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QLabel* lblDBsize = nullptr;
};
