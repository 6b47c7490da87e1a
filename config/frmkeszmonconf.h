#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class Kesz;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace kestrom {
class ElidedText;
class SpinButton;
} // namespace kestrom

// The monitor configuration window: points this node at the central database (the location
// file "dbloc.txt" in the program's folder) and sets the node's directory level through the
// Kesz gateway. The whole program is this window.
//
// The window is loaded (location file read, database test-opened) when it is constructed.
// Where the design says "end the program", the window records it (hasEnded), emits
// programEnded() and does nothing more; the program's main connects that signal to the
// application's exit and checks hasEnded() before it shows the window.
class frmKeszMonConf : public QDialog
{
    Q_OBJECT

public:
    // `programFolder` is the folder that holds "dbloc.txt".
    explicit frmKeszMonConf(QString programFolder = QCoreApplication::applicationDirPath(),
                            QWidget* parent = nullptr);
    ~frmKeszMonConf() override;

    // True once a command or an error has ended the program.
    [[nodiscard]] bool hasEnded() const noexcept { return m_ended; }

Q_SIGNALS:
    void programEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Event handlers.
    void Form_Load();
    void cmdBrowse_Click();
    void cmdConnect_Click();
    void cmdOK_Click();
    void stab_Click(int previousTab);
    void spnDl_SpinDown();
    void spnDl_SpinUp();
    void spinLevel(int step);

    // Procedures.
    // Test-opens the database `name` (the name in txtdatabase, made absolute by Connect).
    [[nodiscard]] bool CheckDatabase2(const QString& name);
    void CheckDatabase();
    void SaveDBLoc(const QString& dbloc);
    // True when the location file already names `name` (nothing to write).
    [[nodiscard]] bool locationFileNames(const QString& name) const;
    // After a failed SaveDBLoc: says so and goes back to the database the location file names.
    void locationNotSaved(const std::exception& error);
    void OKlevel();

    void buildControls();
    void placeTabControls();
    void centreOnScreen();
    void setStatus(const QString& text);
    Kesz& gateway();
    void endProgram();

    QString m_programFolder;

    // Window state.
    QString m_acceptedName; // as the location file holds it: a server URI without its password
    // The server URI with the password typed for it, while this window runs; never stored.
    QString m_sessionLocation;
    qint16 m_loadedLevel = 0;
    qint16 m_defaultLevel = 0;
    bool m_busy = false;
    std::unique_ptr<Kesz> m_gateway;
    int m_currentTab = 0;
    bool m_ended = false;

    // Controls.
    QTabWidget* stab = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* txtdatabase = nullptr;
    QLabel* lblPassword = nullptr; // shown when a typed URI held a password, which is not stored
    QPushButton* cmdBrowse = nullptr;
    QPushButton* cmdConnect = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtLevels = nullptr;
    kestrom::SpinButton* spnDl = nullptr;
    QLabel* lblDefaultLevels = nullptr;
    QPushButton* cmdOK = nullptr;
    QStatusBar* sb = nullptr;
    kestrom::ElidedText* sbText = nullptr; // the status bar's one simple text
};
