#include "QtMessagePresenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

std::unique_ptr<QMessageBox> CreateMessageBox(const MessageRequest& request) {
    auto box = std::make_unique<QMessageBox>(QApplication::activeWindow());
    box->setIcon(request.Icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    box->setWindowTitle(QString::fromStdString(request.Caption));
    // Set before the text: a box left to guess would read text that looks like markup as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.DisplayText));
    if (!request.DisplayDetail.empty()) {
        // The box makes the label of its second text on the first call and lets that label guess the
        // format: made with a text that cannot be markup and then set to plain text, it shows the detail
        // as it is. Without that label found, the box shows no detail rather than one read as markup.
        const QString placeholder = QStringLiteral("\u00a0");
        box->setInformativeText(placeholder);
        QLabel* detailLabel = nullptr;
        for (auto* label : box->findChildren<QLabel*>())
            if (label->text() == placeholder)
                detailLabel = label;
        if (detailLabel != nullptr) {
            detailLabel->setTextFormat(Qt::PlainText);
            box->setInformativeText(QString::fromStdString(request.DisplayDetail));
        } else {
            box->setInformativeText(QString());
        }
    }
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

void QtMessagePresenter::Present(const MessageRequest& request) {
    CreateMessageBox(request)->exec();
}
