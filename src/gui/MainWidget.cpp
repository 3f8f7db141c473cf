#include "gui/MainWidget.h"

#include "core/Version.h"
#include "gui/Theme.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent)
{
    qInfo() << "MainWidget: stand-in window";
    const QString title = QString::fromLatin1(core::kAppTitle);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(title, this));
    auto* quit = new QPushButton(tr("Quit"), this);
    layout->addWidget(quit);
    connect(quit, &QPushButton::clicked, this, &MainWidget::quitRequested);
    // Built once with the current theme; a change of appearance rebuilds the window.
    setStyleSheet(QStringLiteral("MainWidget { background: %1; } QLabel { color: %2; }")
                      .arg(Theme::colorStr(Theme::WindowBackground), Theme::colorStr(Theme::Text)));
    setAttribute(Qt::WA_StyledBackground);
    resize(420, 200);
}

MainWidget::~MainWidget()
{
    qDebug() << "MainWidget DCTOR!";
}

void MainWidget::forwardMouseWheelEvent(QWheelEvent*) {}
