// Section 4, About: logo, version and links, and the updates row with the release notes.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ui/page_controls.h"
#include "client/ui/page_widgets.h"
#include "client/ui/release_notes_view.h"
#include "desktop/logo_widget.h"

namespace kv {
namespace {

// The Tag property, 0 for the website and 1 for the blog, tells the two link labels apart; the
// pointing-hand cursor shows they can be clicked.
QLabel* MakeLink(QWidget* parent, const char* name, const QString& text, int tag) {
    QLabel* label = MakeLabel(parent, text, name);
    label->setProperty("Tag", tag);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// The button and the busy indicator sit centred between two stretches; the result label and
// release notes start hidden and are shown only after a check, with the notes taking the spare
// height.
void BuildUpdates(QGroupBox* group, AboutControls& c) {
    auto* column = new QVBoxLayout(group);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    c.btUpdates = MakeButton(group, "btUpdates", "Check for Updates");
    row->addWidget(c.btUpdates);
    c.aiUpdates = new QProgressBar(group);
    c.aiUpdates->setObjectName("aiUpdates");
    c.aiUpdates->setRange(0, 0);  // busy
    c.aiUpdates->setTextVisible(false);
    c.aiUpdates->setFixedWidth(60);
    c.aiUpdates->hide();
    row->addWidget(c.aiUpdates);
    row->addStretch(1);
    column->addLayout(row);
    c.lbUpdatesResult = MakeLabel(group, QString(), "lbUpdatesResult");
    c.lbUpdatesResult->setAlignment(Qt::AlignCenter);
    c.lbUpdatesResult->hide();
    column->addWidget(c.lbUpdatesResult);
    c.releaseNotes = new ReleaseNotesView(group);
    c.releaseNotes->hide();
    column->addWidget(c.releaseNotes, 1);
    column->addStretch(0);
}

}  // namespace

// Fills the AboutControls members for the logo, version, links and the Updates group; it assigns
// no badge, which the caller must set before a controller uses it.
void BuildAboutPage(QWidget* page, AboutControls& c) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    c.gbAbout = MakeGroup(page, "gbAbout", "About");
    auto* about = new QHBoxLayout(c.gbAbout);
    c.svgLogo = new LogoWidget(c.gbAbout);
    c.svgLogo->setObjectName("svgLogo");
    c.svgLogo->setFixedSize(310, 82);  // room beside the word mark for its trade mark sign
    about->addWidget(c.svgLogo);
    auto* text = new QVBoxLayout;
    // The version label starts with blank version and build fields.
    c.lbVer = MakeLabel(c.gbAbout, "Network Test Client\nVersion  Build ", "lbVer");
    text->addWidget(c.lbVer);
    c.lbWebsite = MakeLink(c.gbAbout, "lbWebsite", QString::fromUtf8("korvelant.example \xE2\x86\x97"), 0);
    c.lbBlog = MakeLink(c.gbAbout, "lbBlog", QString::fromUtf8("Blog \xE2\x86\x97"), 1);
    text->addWidget(c.lbWebsite);
    text->addWidget(c.lbBlog);
    about->addLayout(text);
    about->addStretch(1);
    column->addWidget(c.gbAbout);

    // The Updates group sits in laAbout, which gets stretch 1 so it takes the page's remaining
    // height under the About group.
    c.laAbout = new QWidget(page);
    c.laAbout->setObjectName("laAbout");
    auto* row = new QHBoxLayout(c.laAbout);
    row->setContentsMargins(0, 0, 0, 0);
    c.gbUpdates = MakeGroup(c.laAbout, "gbUpdates", "Updates");
    BuildUpdates(c.gbUpdates, c);
    row->addWidget(c.gbUpdates);  // fills the row
    column->addWidget(c.laAbout, 1);
}

}  // namespace kv
