/*
 * Keeps a DXGI device manager together with one handle opened on it; a set handle implies a held
 * manager, which Close relies on.
 */
#include "Common/DeviceManagerHandle.h"

#include <utility>

namespace MF
{
    DeviceManagerHandle::~DeviceManagerHandle()
    {
        try
        {
            Close();
        }
        catch(...)
        {
            LogCaught(__FILE__, __LINE__);
        }
    }

    void DeviceManagerHandle::Open(IMFDXGIDeviceManager* DeviceManager)
    {
        ASSERT_THAT(DeviceManager);
        // A handle left open on the previous manager would never be closed.
        Close();
        HANDLE DeviceHandle = nullptr;
        // Members change only after success, so a failed open leaves the previous manager held and
        // no handle open.
        CHECK_HR(DeviceManager->OpenDeviceHandle(&DeviceHandle));
        m_DeviceManager = DeviceManager;
        m_DeviceHandle = DeviceHandle;
    }

    ComPtr<ID3D11Device> DeviceManagerHandle::GetDevice() const
    {
        ASSERT_THAT(m_DeviceManager && m_DeviceHandle);
        ComPtr<ID3D11Device> Device;
        CHECK_HR(m_DeviceManager->GetVideoService(m_DeviceHandle, __uuidof(ID3D11Device), Device.put_void()));
        return Device;
    }

    void DeviceManagerHandle::Close()
    {
        if(!m_DeviceHandle)
            return;
        // The field is cleared before the call, so a failing close is not tried again by the
        // destructor.
        HANDLE DeviceHandle = std::exchange(m_DeviceHandle, nullptr);
        CHECK_HR(m_DeviceManager->CloseDeviceHandle(DeviceHandle));
    }

    void DeviceManagerHandle::Reset()
    {
        // If this throws, the manager stays held.
        Close();
        m_DeviceManager = nullptr;
    }
}
