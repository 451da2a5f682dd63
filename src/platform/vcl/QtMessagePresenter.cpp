#include "QtMessagePresenter.h"

#include <QApplication>
#include <QMessageBox>

void QtMessagePresenter::Present(const MessageRequest& request) {
    QMessageBox box(request.Icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(request.Caption), QString::fromStdString(request.Text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
