#pragma once

#include "alerts/SoundPrefs.h"
#include "views/SettingsForm.h"

#include <functional>
#include <initializer_list>

class QLayout;
class QSlider;
class SoundControls;

// One section of the "Suoni" window. Every control reads the live preferences and writes a
// changed copy back; the sound center saves and applies it at once.
class SoundSection : public SettingsSection {
    Q_OBJECT
public:
    SoundSection(const QString &title, const QString &objectName, SoundControls &center, QWidget *parent = nullptr);

    // Shows `prefs`, the live preferences, without writing them back.
    virtual void sync(const SoundPrefs &prefs) = 0;

protected:
    // Reads the live preferences, lets `change` alter a copy and hands that back.
    void edit(const std::function<void(SoundPrefs &)> &change);

    // A row of widgets side by side; a null entry is a stretch.
    static QWidget *rowOf(QWidget *parent, std::initializer_list<QWidget *> widgets, int spacing = 8);
    // A volume from 0 to 100.
    static QSlider *volumeSlider(QWidget *parent);
    // The slider's place for a volume from 0 to 1.
    static int sliderValue(double volume);
    // Empties a list of rows. A row may be going away from inside its own button's signal (the
    // box just unticked, the file just deleted), so it is hidden now and deleted later.
    static void clearRows(QLayout *list);

    SoundControls &m_center;
};
