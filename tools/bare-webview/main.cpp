// A bare QWebEngineView showing one HTML text: the baseline against which the
// program's start-up time is measured (scripts/measure-startup).
#include "zelkor_version.h"

#include <QApplication>
#include <QWebEngineView>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::puts("Usage: bare-webview [HTML]\n"
                  "Shows HTML in a bare browser view, the baseline of scripts/measure-startup.");
        return 0;
    }
    if (first == "--version") {
        std::printf("bare-webview %s\n", zelkor::kVersion);
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("bare-webview"));
    view.resize(1024, 720);
    view.setHtml(QString::fromUtf8(argc > 1 ? argv[1] : ""));
    view.show();
    return QApplication::exec();
}
