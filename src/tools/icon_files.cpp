// Writes the programs' icons into an icon theme folder, as the build installs them:
//
//   icon_files THEME_FOLDER
//
// gives THEME_FOLDER/scalable/apps/NAME.svg and THEME_FOLDER/NxN/apps/NAME.png for N = 16 ... 512, for
// the client's and the server's icon. Exit status 0 when every file was written, 1 otherwise.
#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

#include "desktop/app_icon.h"

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

bool WriteText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool WriteIcons(const QString& theme, kv::AppIconKind kind) {
    const QString name = kv::AppIconName(kind);
    const QString scalable = theme + "/scalable/apps";
    if (!QDir().mkpath(scalable) || !WriteText(scalable + "/" + name + ".svg", kv::AppIconSvg(kind)))
        return false;
    for (int size : kSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        if (!QDir().mkpath(folder) ||
            !kv::RenderAppIcon(kind, size).save(folder + "/" + name + ".png", "PNG"))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: icon_files THEME_FOLDER\n", stderr);
        return 1;
    }
    // Drawing needs no display; the platform plugin is only what QGuiApplication insists on.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString theme = QString::fromLocal8Bit(argv[1]);
    for (auto kind : {kv::AppIconKind::Client, kv::AppIconKind::Server}) {
        if (!WriteIcons(theme, kind)) {
            std::fprintf(stderr, "icon_files: cannot write the icons into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
