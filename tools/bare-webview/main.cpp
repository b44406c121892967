// A bare QWebEngineView showing one HTML text: the baseline against which the
// program's start-up time is measured (scripts/measure-startup).
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("bare-webview"));
    view.resize(1024, 720);
    view.setHtml(QString::fromUtf8(argc > 1 ? argv[1] : ""));
    view.show();
    return QApplication::exec();
}
