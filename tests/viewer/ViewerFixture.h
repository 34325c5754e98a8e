/*
 * Extends the engine test fixture so viewer tests can build record pages over a started engine.
 * StartServices starts the engine, fetches six engine interfaces into Ref holders and copies their
 * raw pointers into one ViewerServices value, so it must run before MakePages or Query. TearDown
 * releases every reference before the base fixture's own TearDown runs.
 */
#pragma once
// The engine fixture of the engine tests with the viewer's services taken
// from a running engine root.
#include "tests/support/EngineFixture.h"
#include "viewer/RecordPages.h"

namespace viewertest {

using enginetest::kOwnId;
using enginetest::Ref;

class ViewerTest : public enginetest::EngineTest {
protected:
    void StartServices() {
        StartEngine();
        Get(YVO_IID_ENGINE_CONTACTS, m_contacts);
        Get(YVO_IID_ENGINE_MSGMGR, m_msgMgr);
        Get(YVO_IID_ENGINE_SESSIONMGR, m_sessionMgr);
        Get(YVO_IID_ENGINE_FILEMGR, m_fileMgr);
        Get(YVO_IID_ENGINE_SMSMGR, m_smsMgr);
        Get(YVO_IID_ENGINE_MSGREADMGR, m_readMgr);
        // m_services only borrows these pointers; they stay valid only while the Ref fields below
        // hold the interfaces, which ends in TearDown.
        m_services.pContacts = m_contacts.get();
        m_services.pMsgMgr = m_msgMgr.get();
        m_services.pSessionMgr = m_sessionMgr.get();
        m_services.pFileMgr = m_fileMgr.get();
        m_services.pSmsMgr = m_smsMgr.get();
        m_services.pMsgReadMgr = m_readMgr.get();
    }
    // Releases in reverse order of acquisition, and all of them before EngineTest::TearDown, so no
    // interface reference outlives the engine fixture.
    void TearDown() override {
        m_readMgr.Reset();
        m_smsMgr.Reset();
        m_fileMgr.Reset();
        m_sessionMgr.Reset();
        m_msgMgr.Reset();
        m_contacts.Reset();
        EngineTest::TearDown();
    }
    // Pages over every record (no time limit), for the kind.
    C_RecordPages MakePages(int kind) {
        C_RecordPages pages(m_services, UserDataContext(), UserDataContext(), kOwnId);
        pages.SetKind(kind);
        pages.SetNoTimeLimit();
        pages.SetContact(L"");
        pages.SetContent(L"");
        pages.PrepareFileQuery();
        return pages;
    }
    // ReGetMsg's order: count, pager, first page.
    static int Query(C_RecordPages& pages) {
        int n = pages.GetSessionData();
        // With n = 0 the pager starts at page 0 of PageCount(0, kListPageRows) pages and page 0 is
        // fetched; with n > 0 both use page 1. A negative n is taken as 0 before the unsigned
        // cast, so it cannot wrap to a huge row count.
        pages.ListPager() = ClampPager(n > 0 ? 1 : 0, PageCount(static_cast<uint32_t>(std::max(n, 0)), kListPageRows));
        pages.GetSessionListData(n > 0 ? 1 : 0);
        return n;
    }

    Ref<I_YVOContacts> m_contacts;
    Ref<I_YVOMsgMgr> m_msgMgr;
    Ref<I_YVOSessionMgr> m_sessionMgr;
    Ref<I_YVOFileMgr> m_fileMgr;
    Ref<I_YVOSmsMgr> m_smsMgr;
    Ref<I_YVOMsgReadMgr> m_readMgr;
    ViewerServices m_services;
};

}  // namespace viewertest
