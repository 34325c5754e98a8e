/*
 * Declares a progress control holding min, max and value, which the .cpp mirrors to a native
 * progress bar.
 */
#pragma once
// CProgressUI: native progress bar; "min", "max", "value" attributes.
#include "platform/ui/UIControl.h"

namespace UiLib {

class CProgressUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"ProgressUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;
    int GetMinValue() const { return m_nMin; }
    int GetMaxValue() const { return m_nMax; }
    int GetValue() const { return m_nValue; }
    void SetMinValue(int n);
    void SetMaxValue(int n);
    // Clamped to min..max.
    void SetValue(int n);
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoInit() override;

private:
    void SyncNative();
    // Defaults are 0..100 with position 0 until a setter or attribute changes them.
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
};

}  // namespace UiLib
