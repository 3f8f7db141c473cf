#include "gui/MainWidget.h"

#include "app/App.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent)
{
    qInfo() << "MainWidget: stand-in window";
    setWindowTitle(App::getAppTitle());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(App::getAppTitle(), this));
    auto* quit = new QPushButton(tr("Quit"), this);
    layout->addWidget(quit);
    connect(quit, &QPushButton::clicked, this, [] {
        if (App* app = App::instance())
            app->shutdown();
    });
    // Built once with the current theme; a change of appearance rebuilds the window.
    setStyleSheet(QStringLiteral("MainWidget { background: %1; } QLabel { color: %2; }")
                      .arg(App::getColorStr(App::WindowBackground), App::getColorStr(App::Text)));
    setAttribute(Qt::WA_StyledBackground);
    resize(420, 200);
}

MainWidget::~MainWidget()
{
    qDebug() << "MainWidget DCTOR!";
}

void MainWidget::forwardMouseWheelEvent(QWheelEvent*) {}
