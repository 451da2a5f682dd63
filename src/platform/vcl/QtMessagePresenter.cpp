#include "QtMessagePresenter.h"

#include <QApplication>
#include <QMessageBox>

std::unique_ptr<QMessageBox> CreateMessageBox(const MessageRequest& request) {
    auto box = std::make_unique<QMessageBox>(QApplication::activeWindow());
    box->setIcon(request.Icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    box->setWindowTitle(QString::fromStdString(request.Caption));
    // Set before the text: a box left to guess would read text that looks like markup as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.DisplayText));
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

void QtMessagePresenter::Present(const MessageRequest& request) {
    CreateMessageBox(request)->exec();
}
