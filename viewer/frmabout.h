#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: the product's name and version beside its icon and a picture.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* Picture1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* Line1 = nullptr;
    QPushButton* OK = nullptr;
};
