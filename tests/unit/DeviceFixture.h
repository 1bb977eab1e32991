#pragma once

// A real Direct3D 11 device behind a real DXGI device manager, as a pipeline hands it over, on
// the platform fixture (COM, Media Foundation, the object count checked at the end).

#include "PlatformFixture.h"

#include <d3d10.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mfidl.h>

class DeviceFixture : public PlatformFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
        ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                                   D3D11_SDK_VERSION, m_Device.put(), nullptr, nullptr));
        // The device is used from platform threads as well as the test's.
        m_Device.as<ID3D10Multithread>()->SetMultithreadProtected(TRUE);
        UINT Token = 0;
        ASSERT_HRESULT_SUCCEEDED(MFCreateDXGIDeviceManager(&Token, m_DeviceManager.put()));
        ASSERT_HRESULT_SUCCEEDED(m_DeviceManager->ResetDevice(m_Device.get(), Token));
    }
    void TearDown() override
    {
        m_DeviceManager = nullptr;
        m_Device = nullptr;
        PlatformFixture::TearDown();
    }

    ComPtr<ID3D11Device> m_Device;
    ComPtr<IMFDXGIDeviceManager> m_DeviceManager;
};
