/*
 * ColourBars: feeds moving colour bars into a Velmora camera.
 *
 *     ColourBars [camera name] [seconds]
 *
 * The camera name is the one Velmora.exe publishes ("Virtual Camera" unless it was given -Name);
 * seconds 0 (the default) runs until Ctrl+C. Start it while Velmora.exe runs; it waits up to 30
 * seconds for an application to open the camera.
 *
 * Eight bars (white, yellow, cyan, green, magenta, red, blue, black) move 4 pixels to the left
 * with every frame: column x of frame n shows bar ((x + 4 n) mod width) * 8 / width. Frames are
 * written in the camera's own format, size and rate while an application streams it (the camera
 * takes any format and size and converts), and 1280x720 BGRA at 30 frames a second otherwise.
 */
#include "VelmoraFeed.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile LONG Stopping = 0;

static BOOL WINAPI OnConsoleEvent(DWORD Event)
{
    (void)Event;
    InterlockedExchange(&Stopping, 1);
    return TRUE;
}

/* The bars in BGRA, and in Y, U and V (BT.709 from 720 rows up, BT.601 below; limited range). */
static const unsigned char Bars[8][3] = {
    { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
    { 255, 0, 255 },   { 255, 0, 0 },   { 0, 0, 255 },   { 0, 0, 0 },
}; /* red, green, blue */

static void BarYuv(int Bar, uint32_t Height, unsigned char Yuv[3])
{
    /* Weights of red and blue times 10000: BT.709 or BT.601. */
    const int Kr = Height >= 720 ? 2126 : 2990, Kb = Height >= 720 ? 722 : 1140, Kg = 10000 - Kr - Kb;
    const int R = Bars[Bar][0], G = Bars[Bar][1], B = Bars[Bar][2];
    const int Luma = (Kr * R + Kg * G + Kb * B) / 10000; /* 0..255 */
    const int Cb = (B - Luma) * 10000 / (2 * (10000 - Kb)); /* -127..127 */
    const int Cr = (R - Luma) * 10000 / (2 * (10000 - Kr));
    Yuv[0] = (unsigned char)(16 + Luma * 219 / 255);
    Yuv[1] = (unsigned char)(128 + Cb * 224 / 255);
    Yuv[2] = (unsigned char)(128 + Cr * 224 / 255);
}

static int BarAt(uint32_t X, uint32_t Width, uint64_t Frame)
{
    return (int)(((X + (uint32_t)((Frame * 4) % Width)) % Width) * 8 / Width);
}

/* Draws frame number Frame of the layout into Data (Stride bytes a row). */
static void Draw(unsigned char* Data, uint32_t Format, uint32_t Width, uint32_t Height, uint32_t Stride, uint64_t Frame)
{
    uint32_t X, Y;
    unsigned char Yuv[8][3];
    int Bar;
    for(Bar = 0; Bar < 8; ++Bar)
        BarYuv(Bar, Height, Yuv[Bar]);
    if(Format == VELMORA_FEED_FORMAT_BGRA)
    {
        for(X = 0; X < Width; ++X)
        {
            const unsigned char* Colour = Bars[BarAt(X, Width, Frame)];
            Data[X * 4 + 0] = Colour[2];
            Data[X * 4 + 1] = Colour[1];
            Data[X * 4 + 2] = Colour[0];
            Data[X * 4 + 3] = 255;
        }
        for(Y = 1; Y < Height; ++Y)
            memcpy(Data + (size_t)Y * Stride, Data, (size_t)Width * 4);
    }
    else if(Format == VELMORA_FEED_FORMAT_NV12)
    {
        unsigned char* Chroma = Data + (size_t)Stride * Height;
        for(X = 0; X < Width; ++X)
        {
            const unsigned char* Value = Yuv[BarAt(X, Width, Frame)];
            Data[X] = Value[0];
            /* One U and V for each pair of pixels, from the first of the pair. */
            if(X % 2 == 0)
            {
                Chroma[X] = Value[1];
                Chroma[X + 1] = Value[2];
            }
        }
        for(Y = 1; Y < Height; ++Y)
            memcpy(Data + (size_t)Y * Stride, Data, Width);
        for(Y = 1; Y < Height / 2; ++Y)
            memcpy(Chroma + (size_t)Y * Stride, Chroma, Width);
    }
    else
    {
        for(X = 0; X < Width; X += 2)
        {
            const unsigned char* First = Yuv[BarAt(X, Width, Frame)];
            const unsigned char* Second = Yuv[BarAt(X + 1, Width, Frame)];
            Data[X * 2 + 0] = First[0];
            Data[X * 2 + 1] = First[1];
            Data[X * 2 + 2] = Second[0];
            Data[X * 2 + 3] = First[2];
        }
        for(Y = 1; Y < Height; ++Y)
            memcpy(Data + (size_t)Y * Stride, Data, (size_t)Width * 2);
    }
}

static const char* Meaning(HRESULT Result)
{
    switch(Result)
    {
    case VELMORA_FEED_E_NO_CAMERA: return "no camera of that name is published: start Velmora.exe (with -Name for another name)";
    case VELMORA_FEED_E_NOT_OPENED: return "no application has opened the camera yet";
    case VELMORA_FEED_E_ACCESS_DENIED: return "the camera does not admit this user yet";
    case VELMORA_FEED_E_BUSY: return "another producer feeds the camera";
    case VELMORA_FEED_E_VERSION: return "the camera's VelmoraFeed.dll is of another version";
    default: return "the feed could not be opened";
    }
}

int wmain(int Count, wchar_t** Arguments)
{
    const wchar_t* Name = Count > 1 ? Arguments[1] : L"Virtual Camera";
    const double Seconds = Count > 2 ? _wtof(Arguments[2]) : 0.0;
    VelmoraFeed* Feed = NULL;
    unsigned char* Data = NULL;
    size_t DataBytes = 0;
    uint64_t Frame = 0;
    ULONGLONG Start, Due, LastStatus;
    HRESULT Result;

    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    Result = VelmoraFeedOpen(Name, 30000, &Feed);
    if(FAILED(Result))
    {
        fprintf(stderr, "Error, %s: 0x%08lX\n", Meaning(Result), (unsigned long)Result);
        return (int)Result;
    }
    printf("Feeding colour bars to \"%ls\"\n", Name);
    fflush(stdout);

    Start = GetTickCount64();
    Due = Start;
    LastStatus = Start;
    while(!Stopping && (Seconds <= 0 || (double)(GetTickCount64() - Start) < Seconds * 1000))
    {
        VelmoraFeedCameraFormat Camera;
        VelmoraFeedFrame Picture;
        uint32_t Rate = 30;
        size_t Bytes;
        ULONGLONG Now;

        VelmoraFeedGetCameraFormat(Feed, &Camera);
        memset(&Picture, 0, sizeof(Picture));
        Picture.Format = VELMORA_FEED_FORMAT_BGRA;
        Picture.Width = 1280;
        Picture.Height = 720;
        if(Camera.Streaming && Camera.Width >= 2 && Camera.Width <= VELMORA_FEED_MAXIMUM_WIDTH && Camera.Height >= 2
           && Camera.Height <= VELMORA_FEED_MAXIMUM_HEIGHT && Camera.Width % 2 == 0 && Camera.Height % 2 == 0)
        {
            Picture.Format = Camera.Format == VELMORA_FEED_FORMAT_NV12 || Camera.Format == VELMORA_FEED_FORMAT_YUY2 ? Camera.Format : VELMORA_FEED_FORMAT_BGRA;
            Picture.Width = Camera.Width;
            Picture.Height = Camera.Height;
            if(Camera.RateDenominator != 0 && Camera.RateNumerator / Camera.RateDenominator >= 1)
                Rate = Camera.RateNumerator / Camera.RateDenominator;
        }
        Picture.Stride = Picture.Format == VELMORA_FEED_FORMAT_BGRA ? Picture.Width * 4 : Picture.Format == VELMORA_FEED_FORMAT_YUY2 ? Picture.Width * 2 : Picture.Width;
        Bytes = (size_t)Picture.Stride * (Picture.Format == VELMORA_FEED_FORMAT_NV12 ? Picture.Height * 3 / 2 : Picture.Height);
        if(Bytes > DataBytes)
        {
            unsigned char* Larger = (unsigned char*)realloc(Data, Bytes);
            if(!Larger)
            {
                fprintf(stderr, "Error, out of memory\n");
                break;
            }
            Data = Larger;
            DataBytes = Bytes;
        }
        ++Frame;
        Draw(Data, Picture.Format, Picture.Width, Picture.Height, Picture.Stride, Frame);
        Picture.Data = Data;
        Result = VelmoraFeedWriteFrame(Feed, &Picture);
        if(FAILED(Result))
        {
            fprintf(stderr, "Error, the frame could not be written: 0x%08lX\n", (unsigned long)Result);
            break;
        }

        Now = GetTickCount64();
        if(Now - LastStatus >= 1000)
        {
            VelmoraFeedStatus Status;
            VelmoraFeedGetStatus(Feed, &Status);
            printf("%llu frames written; the camera showed %llu, repeated %llu, dropped %llu\n", (unsigned long long)Status.FramesWritten,
                   (unsigned long long)Status.FramesShown, (unsigned long long)Status.FramesRepeated, (unsigned long long)Status.FramesDropped);
            fflush(stdout);
            LastStatus = Now;
        }
        /* The next frame's time; a producer that fell behind starts again from now. */
        Due += 1000 / Rate;
        if(Due > Now)
            Sleep((DWORD)(Due - Now));
        else
            Due = Now;
    }

    VelmoraFeedClose(Feed);
    free(Data);
    printf("Stopped after %llu frames\n", (unsigned long long)Frame);
    return 0;
}
