/*
 * Supplies what the sound sections share: the read, change and write-back cycle on the
 * preferences, and helpers that build rows, scale volumes and empty dynamic lists.
 */
#include "views/SoundSection.h"

#include "views/SettingsHost.h"

#include <QHBoxLayout>
#include <QSlider>

#include <algorithm>
#include <cmath>

SoundSection::SoundSection(const QString &title, const QString &objectName, SoundControls &center, QWidget *parent)
    : SettingsSection(title, objectName, parent)
    , m_center(center)
{
}

void SoundSection::edit(const std::function<void(SoundPrefs &)> &change)
{
    // Fetched at the time of the edit, so fields changed elsewhere since the last sync() are not
    // overwritten with old values.
    SoundPrefs prefs = m_center.prefs();
    change(prefs);
    m_center.setPrefs(prefs);
}

QWidget *SoundSection::rowOf(QWidget *parent, std::initializer_list<QWidget *> widgets, int spacing)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch(1);
    }
    return row;
}

QSlider *SoundSection::volumeSlider(QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    return slider;
}

int SoundSection::sliderValue(double volume)
{
    // Rounds because truncation can lose a step: 0.29 * 100 is slightly below 29 in floating point
    // and would give 28. Values outside 0 to 1 land on the nearest end.
    return int(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
}

void SoundSection::clearRows(QLayout *list)
{
    // takeAt() gives null once the list is empty and passes ownership of the item, hence the
    // delete below.
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // The widget remains in the object tree until the event loop deletes it; without a
            // name, lookups by object name skip it and its children.
            widget->setObjectName(QString());
            for (QWidget *child : widget->findChildren<QWidget *>())
                child->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
}
