/* The binary interface that libmorvex.so speaks to its clients: COM as this library knows it
 * on Linux, usable from C and from C++.
 *
 * Layout is that of COM on Windows x64: an interface pointer addresses a structure whose first
 * member points at a table of function pointers (the vtable), every method takes the interface
 * pointer first and returns an HRESULT, result values come back through the last (retval)
 * parameter. There is no __stdcall here: every function pointer uses the platform's default
 * calling convention (the System V AMD64 convention on x86-64 Linux), which is what a C
 * compiler of this platform gives a plain function.
 *
 * Texts cross as BSTR (UTF-16), booleans as VARIANT_BOOL (true -1, false 0), free-typed values
 * as VARIANT. A BSTR or VARIANT handed to a method stays the caller's; one handed back (out
 * parameter, retval) becomes the caller's and is freed with MorvexSysFreeString or
 * MorvexVariantClear. Interface pointers handed back carry a reference for the caller.
 *
 * What the exports do, the registry file, the client helper (morvex/morvex_client.h) and the
 * member identifiers: doc/com_server.md.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "morvex/export.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- Scalar types ------------------------------------------------------------------------ */

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef char16_t OLECHAR;
/* UTF-16 text preceded by its length in bytes (a 32-bit count just before the first
 * character) and followed by a NUL; a null BSTR reads as the empty text. */
typedef OLECHAR* BSTR;
/* Days since 30 December 1899, the fraction being the time of day. */
typedef double DATE;
/* Currency: a signed 64-bit count of ten-thousandths. */
typedef union CY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  } s;
  int64_t int64;
} CY;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

/* --- Result codes ------------------------------------------------------------------------ */

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

/* --- Identifiers ------------------------------------------------------------------------- */

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

/* Defines a GUID constant in every translation unit that includes this header. */
#ifdef __cplusplus
#define MORVEX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define MORVEX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

MORVEX_DEFINE_GUID(IID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
MORVEX_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
MORVEX_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
MORVEX_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
MORVEX_DEFINE_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B,
                   0x2B, 0xD1, 0x19);
MORVEX_DEFINE_GUID(IID_IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B,
                   0xD1, 0x19);

/* The type library libMorvex, version 1.0. */
MORVEX_DEFINE_GUID(LIBID_libMorvex, 0x80B57E7B, 0x3D04, 0x4134, 0x96, 0x44, 0x44, 0x76, 0xEF, 0x17,
                   0x3D, 0xD8);

MORVEX_DEFINE_GUID(IID_IMorvex, 0xFB1AFDAE, 0x0AEF, 0x42D0, 0x99, 0x89, 0x11, 0x7A, 0x1D, 0x70,
                   0x53, 0xE9);
MORVEX_DEFINE_GUID(IID_IMorvex2, 0x896F6E92, 0xA9D2, 0x4DFF, 0x99, 0x51, 0xD3, 0x6F, 0x82, 0x2C,
                   0x8C, 0xD1);
MORVEX_DEFINE_GUID(IID_IMorvexTable, 0x590C8B0D, 0x9AFD, 0x4526, 0x9B, 0x1A, 0xC4, 0x61, 0x21, 0xE8,
                   0x2C, 0x57);
MORVEX_DEFINE_GUID(IID_IMorvexLimit, 0x10BFBDAE, 0xADEF, 0x4213, 0xA3, 0x17, 0x00, 0xB6, 0xDB, 0x83,
                   0xF6, 0x4A);
MORVEX_DEFINE_GUID(IID_IMorvexSort, 0x56A97B54, 0x057D, 0x4C20, 0x8B, 0xCE, 0x23, 0x2B, 0xFF, 0x28,
                   0xEA, 0x29);
MORVEX_DEFINE_GUID(IID_ICalcField, 0x1B76AC41, 0x065A, 0x4830, 0xA2, 0xE0, 0x6C, 0xE9, 0x16, 0x9E,
                   0x05, 0x20);
MORVEX_DEFINE_GUID(IID_IMorvexIndex, 0x1E269824, 0x34D0, 0x4CCD, 0xB6, 0x3C, 0x44, 0x70, 0xD1, 0x4C,
                   0xE9, 0x56);
MORVEX_DEFINE_GUID(IID_IMorvexFactory, 0xE74FB5EA, 0x75F8, 0x4F22, 0x8B, 0xF0, 0x37, 0xAF, 0x0D,
                   0xA0, 0x6B, 0x06);
MORVEX_DEFINE_GUID(IID_IMorvexInside, 0x13422C2D, 0xF6AF, 0x4768, 0xA8, 0x82, 0x51, 0xF1, 0xC7,
                   0xEF, 0x37, 0xC4);
MORVEX_DEFINE_GUID(IID_IMorvexEventSender, 0x6BB40FFC, 0x1238, 0x4012, 0x87, 0x22, 0xBF, 0xC4, 0x65,
                   0x44, 0x77, 0x86);
MORVEX_DEFINE_GUID(IID_IMorvexEventReceiver, 0x7C1E0F4A, 0x5B8D, 0x4E2A, 0x9F, 0x61, 0x2D, 0x3B,
                   0x4A, 0x5C, 0x6E, 0x70);
MORVEX_DEFINE_GUID(IID_IXMLDefinable, 0xAF5DD4C6, 0x82AB, 0x4CE6, 0x94, 0x99, 0x73, 0x75, 0x22,
                   0x84, 0x8E, 0xC0);
/* The XML helpers of this library (outside the type library's classes). */
MORVEX_DEFINE_GUID(IID_IMorvexXMLDocument, 0x81C28A9F, 0x0233, 0x4581, 0x9C, 0x49, 0xF5, 0xD1, 0x3E,
                   0x54, 0x7E, 0xA9);
MORVEX_DEFINE_GUID(IID_IMorvexXMLNode, 0xA307E8D9, 0x38A0, 0x4E99, 0x80, 0x74, 0x61, 0x97, 0x61,
                   0x66, 0x4E, 0x1D);

/* The class of the XML document helper, ProgID "libMorvex.XMLDocument". The forty-one classes
 * of the type library have their identifiers in doc/com_server.md and morvex/classes.h; a C
 * client finds them by ProgID through the registry (morvex/morvex_client.h). */
MORVEX_DEFINE_GUID(CLSID_XMLDocument, 0x44DBFB98, 0x6A5A, 0x4CFB, 0x86, 0x13, 0x4F, 0x8E, 0xD5,
                   0x31, 0x92, 0xA7);

/* --- VARIANT ----------------------------------------------------------------------------- */

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000
};

struct IUnknown;
struct IDispatch;

/* 24 bytes on a 64-bit platform, as on Windows x64: the type, three reserved words and a
 * 16-byte union (its widest member is the record pair, which this library does not use). */
typedef struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int64_t llVal;
    int32_t intVal;
    uint32_t uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    struct IUnknown* punkVal;
    struct IDispatch* pdispVal;
    uint8_t* pbVal;
    int16_t* piVal;
    int32_t* plVal;
    int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    struct IUnknown** ppunkVal;
    struct IDispatch** ppdispVal;
    struct VARIANT* pvarVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  } u;
} VARIANT;
typedef VARIANT VARIANTARG;
#ifdef __cplusplus
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT layout");
#else
_Static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT layout");
#endif

/* Arguments of IDispatch::Invoke, the last argument first (rgvarg[0] is the last one). */
typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
} DISPPARAMS;

/* What IDispatch::Invoke reports with DISP_E_EXCEPTION; its texts become the caller's. */
typedef struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

#define DISPATCH_METHOD 1
#define DISPATCH_PROPERTYGET 2
#define DISPATCH_PROPERTYPUT 4
#define DISPATCH_PROPERTYPUTREF 8
#define DISPID_UNKNOWN ((DISPID)-1)
#define DISPID_PROPERTYPUT ((DISPID)-3)

/* --- The standard interfaces ------------------------------------------------------------- */

/* Function pointer fields are kept one a line and aligned by hand. */
/* clang-format off */

/* The three methods that begin every vtable, and the four that follow them in a dual one. */
#define MORVEX_IUNKNOWN_METHODS(I)                                        \
  HRESULT (*QueryInterface)(struct I * This, const IID* riid, void** ppv); \
  uint32_t (*AddRef)(struct I * This);                                     \
  uint32_t (*Release)(struct I * This)
#define MORVEX_IDISPATCH_METHODS(I)                                                          \
  MORVEX_IUNKNOWN_METHODS(I);                                                                \
  HRESULT (*GetTypeInfoCount)(struct I * This, uint32_t * pctinfo);                          \
  HRESULT (*GetTypeInfo)(struct I * This, uint32_t iTInfo, LCID lcid, void** ppTInfo);       \
  HRESULT (*GetIDsOfNames)(struct I * This, const IID* riid, OLECHAR** rgszNames,            \
                           uint32_t cNames, LCID lcid, DISPID* rgDispId);                    \
  HRESULT (*Invoke)(struct I * This, DISPID dispIdMember, const IID* riid, LCID lcid,        \
                    uint16_t wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,           \
                    EXCEPINFO* pExcepInfo, uint32_t* puArgErr)

#define MORVEX_INTERFACE(I)  \
  typedef struct I {         \
    const struct I##Vtbl* lpVtbl; \
  } I

MORVEX_INTERFACE(IUnknown);
struct IUnknownVtbl {
  MORVEX_IUNKNOWN_METHODS(IUnknown);
};

/* GetTypeInfoCount answers 0 and GetTypeInfo DISP_E_BADINDEX: names resolve through
 * GetIDsOfNames, case-insensitively. */
MORVEX_INTERFACE(IDispatch);
struct IDispatchVtbl {
  MORVEX_IDISPATCH_METHODS(IDispatch);
};

MORVEX_INTERFACE(IClassFactory);
struct IClassFactoryVtbl {
  MORVEX_IUNKNOWN_METHODS(IClassFactory);
  /* pUnkOuter must be null (CLASS_E_NOAGGREGATION otherwise). */
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, const IID* riid,
                            void** ppvObject);
  /* fLock non-zero takes a server lock, zero gives one back. */
  HRESULT (*LockServer)(IClassFactory* This, int32_t fLock);
};

MORVEX_INTERFACE(ISupportErrorInfo);
struct ISupportErrorInfoVtbl {
  MORVEX_IUNKNOWN_METHODS(ISupportErrorInfo);
  /* S_OK for every interface of the object, S_FALSE otherwise. */
  HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, const IID* riid);
};

MORVEX_INTERFACE(IErrorInfo);
struct IErrorInfoVtbl {
  MORVEX_IUNKNOWN_METHODS(IErrorInfo);
  /* The interface whose method failed. */
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* pGUID);
  /* The ProgID of the failing object's class, or "libMorvex". */
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* pBstrSource);
  /* The failure's message. */
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* pBstrDescription);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* pBstrHelpFile);
  HRESULT (*GetHelpContext)(IErrorInfo* This, uint32_t* pdwHelpContext);
};

/* --- The interfaces of libMorvex ---------------------------------------------------------
 * Members in vtable order; the comment gives the member identifier for IDispatch::Invoke.
 * Parameters named fld_value that are void* take the address of the caller's variable of the
 * type that value_type names, as the library's C++ interfaces do: 3 int32_t, 4 float,
 * 6 int64_t ten-thousandths, 17 uint8_t; 8, 12 and 256 name the library's C++ types
 * (std::u16string, morvex::TVariant, std::string) and serve C++ callers only. Such members
 * cannot be called through Invoke (DISP_E_TYPEMISMATCH). */

#define MORVEX_IMORVEX_METHODS(I)                                                             \
  MORVEX_IDISPATCH_METHODS(I);                                                                \
  HRESULT (*Level)(struct I * This, int32_t * Result);                       /* 1 */          \
  HRESULT (*FieldCount)(struct I * This, int32_t * Result);                  /* 2 */          \
  HRESULT (*GetFieldName)(struct I * This, int32_t fld_id, BSTR * fld_name,                   \
                          VARIANT_BOOL * found);                             /* 3 */          \
  HRESULT (*FieldName)(struct I * This, int32_t fld_id, BSTR * FldName);     /* 4 */          \
  HRESULT (*GetFieldIdByIdx)(struct I * This, int32_t fld_idx, int32_t * fld_id,              \
                             VARIANT_BOOL * found);                          /* 5 */          \
  HRESULT (*FieldIdByIdx)(struct I * This, int32_t fld_idx, int32_t * fld_id); /* 6 */        \
  HRESULT (*GetFieldIdByName)(struct I * This, BSTR fld_name, int32_t * fld_id,               \
                              VARIANT_BOOL * found);                         /* 7 */          \
  HRESULT (*FieldIdByName)(struct I * This, BSTR fld_name, int32_t * fld_id); /* 8 */         \
  HRESULT (*GetFieldIdxById)(struct I * This, int32_t fld_id, int32_t * fld_idx,              \
                             VARIANT_BOOL * found);                          /* 9 */          \
  HRESULT (*FieldIdxById)(struct I * This, int32_t fld_id, int32_t * fld_idx); /* 10 */       \
  HRESULT (*RecordCount)(struct I * This, int32_t * Result);                 /* 11 */         \
  HRESULT (*GetRecIdByIdx)(struct I * This, int32_t rec_idx, int32_t * rec_id,                \
                           VARIANT_BOOL * found);                            /* 12 */         \
  HRESULT (*RecIdByIdx)(struct I * This, int32_t rec_idx, int32_t * rec_id); /* 13 */         \
  HRESULT (*GetRecIdByKey)(struct I * This, int32_t fld_id, int32_t value_type,               \
                           const void* fld_value, int32_t* rec_id,                            \
                           VARIANT_BOOL* found);                             /* 14 */         \
  HRESULT (*RecIdByKey)(struct I * This, int32_t fld_id, VARIANT fld_value,                   \
                        int32_t * rec_id);                                   /* 15 */         \
  HRESULT (*GetRecIdxById)(struct I * This, int32_t rec_id, int32_t * rec_idx,                \
                           VARIANT_BOOL * found);                            /* 16 */         \
  HRESULT (*RecIdxById)(struct I * This, int32_t rec_id, int32_t * rec_idx); /* 17 */         \
  HRESULT (*GetFieldValue)(struct I * This, int32_t rec_id, int32_t fld_id,                   \
                           int32_t value_type, void* fld_value,                               \
                           VARIANT_BOOL* Res);                               /* 18 */         \
  HRESULT (*FieldValue)(struct I * This, int32_t rec_id, int32_t fld_id,                      \
                        VARIANT * fld_value);                                /* 19 */         \
  HRESULT (*EditRec)(struct I * This, int32_t rec_id);                       /* 20 */         \
  HRESULT (*CurEditRecId)(struct I * This, int32_t * Result);                /* 21 */         \
  HRESULT (*SetFieldValue)(struct I * This, int32_t fld_id, VARIANT fld_value); /* 22 */      \
  HRESULT (*CancelChanges)(struct I * This);                                 /* 23 */         \
  HRESULT (*PostChanges)(struct I * This, int32_t * rec_id);                 /* 24 */         \
  HRESULT (*Refresh)(struct I * This);                                       /* 25 */         \
  HRESULT (*get_LimXML)(struct I * This, BSTR * Value);                      /* 27 */         \
  HRESULT (*put_LimXML)(struct I * This, BSTR Value);                        /* 27 */         \
  HRESULT (*SetLimXmlEx)(struct I * This, BSTR ALimXml, VARIANT_BOOL UpdateSort); /* 30 */    \
  HRESULT (*get_SortXML)(struct I * This, BSTR * Value);                     /* 28 */         \
  HRESULT (*put_SortXML)(struct I * This, BSTR Value);                       /* 28 */         \
  HRESULT (*RefreshSort)(struct I * This) /* 29 */

/* The view. */
MORVEX_INTERFACE(IMorvex);
struct IMorvexVtbl {
  MORVEX_IMORVEX_METHODS(IMorvex);
};

/* The view with its record marks; its vtable continues IMorvex's. */
MORVEX_INTERFACE(IMorvex2);
struct IMorvex2Vtbl {
  MORVEX_IMORVEX_METHODS(IMorvex2);
  HRESULT (*ToggleMark)(IMorvex2* This, int32_t rec_id);                        /* 48 */
  HRESULT (*IsMarked)(IMorvex2* This, int32_t rec_id, VARIANT_BOOL* found);     /* 49 */
  HRESULT (*MarkedCount)(IMorvex2* This, int32_t* cnt);                         /* 50 */
  HRESULT (*MarkAll)(IMorvex2* This);                                           /* 51 */
  HRESULT (*ToggleAllMarks)(IMorvex2* This);                                    /* 52 */
  HRESULT (*ClearAllMarks)(IMorvex2* This);                                     /* 53 */
  HRESULT (*InverseAllMarks)(IMorvex2* This);                                   /* 54 */
  /* A node object (IMorvexXMLNode) of the "marked" document. */
  HRESULT (*GetAllMarks)(IMorvex2* This, IUnknown** Result);                    /* 56 */
  HRESULT (*SetAllMarks)(IMorvex2* This, BSTR marks);                           /* 55 */
  HRESULT (*get_ShowOnlyMarked)(IMorvex2* This, VARIANT_BOOL* Value);           /* 57 */
  HRESULT (*put_ShowOnlyMarked)(IMorvex2* This, VARIANT_BOOL Value);            /* 57 */
};

/* A row source addressed by positions. */
MORVEX_INTERFACE(IMorvexTable);
struct IMorvexTableVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexTable);
  HRESULT (*FieldCount)(IMorvexTable* This, int32_t* Result);                   /* 1 */
  HRESULT (*FieldName)(IMorvexTable* This, int32_t fld_idx, BSTR* Result);      /* 2 */
  HRESULT (*GetFieldIdx)(IMorvexTable* This, BSTR fld_name, int32_t* fld_idx,
                         VARIANT_BOOL* Result);                                 /* 3 */
  HRESULT (*RecordCount)(IMorvexTable* This, int32_t* Result);                  /* 4 */
  HRESULT (*GetRecIdx)(IMorvexTable* This, BSTR ruid, int32_t* rec_idx,
                       VARIANT_BOOL* Result);                                   /* 5 */
  HRESULT (*GetFieldValue)(IMorvexTable* This, int32_t rec_idx, int32_t fld_idx,
                           int32_t value_type, void* fld_value, VARIANT_BOOL* Res); /* 6 */
  HRESULT (*Refresh)(IMorvexTable* This);                                       /* 7 */
  HRESULT (*EditRec)(IMorvexTable* This, int32_t rec_idx);                      /* 8 */
  HRESULT (*PostChanges)(IMorvexTable* This, int32_t* rec_idx);                 /* 9 */
  HRESULT (*CancelChanges)(IMorvexTable* This);                                 /* 10 */
  HRESULT (*SetFieldValue)(IMorvexTable* This, int32_t fld_idx, VARIANT fld_value); /* 11 */
  HRESULT (*CurEditRecIdx)(IMorvexTable* This, int32_t* Result);                /* 12 */
};

/* A filter. RecIdList is the address of the library's C++ record set (morvex::TIntKeyAVLtree)
 * and serves C++ callers of this process only. */
MORVEX_INTERFACE(IMorvexLimit);
struct IMorvexLimitVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexLimit);
  HRESULT (*Meets)(IMorvexLimit* This, int32_t rec_id, VARIANT_BOOL* Res);      /* 1 */
  HRESULT (*RecIdMeets)(IMorvexLimit* This, void* RecIdList, VARIANT_BOOL* Res); /* 2 */
  HRESULT (*LimitInfo)(IMorvexLimit* This, BSTR* Value);                        /* 3 */
  HRESULT (*SQLLimit)(IMorvexLimit* This, BSTR* Value);                         /* 4 */
};

/* A comparator. */
MORVEX_INTERFACE(IMorvexSort);
struct IMorvexSortVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexSort);
  HRESULT (*GetValue)(IMorvexSort* This, int32_t rec_id, VARIANT* Res);         /* 2 */
  HRESULT (*Compare)(IMorvexSort* This, VARIANT Val1, VARIANT Val2, int32_t* Res); /* 1 */
};

/* A calculated field. */
MORVEX_INTERFACE(ICalcField);
struct ICalcFieldVtbl {
  MORVEX_IDISPATCH_METHODS(ICalcField);
  HRESULT (*FieldName)(ICalcField* This, BSTR* Param1);                         /* 1 */
  HRESULT (*GetFieldValue)(ICalcField* This, int32_t rec_id, int32_t value_type,
                           void* fld_value, VARIANT_BOOL* Res);                 /* 2 */
  HRESULT (*SetFieldValue)(ICalcField* This, VARIANT fld_value);                /* 3 */
};

/* A key index over one field. */
MORVEX_INTERFACE(IMorvexIndex);
struct IMorvexIndexVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexIndex);
  HRESULT (*FieldId)(IMorvexIndex* This, int32_t* fld_id);                      /* 1 */
  HRESULT (*GetRecIdByKey)(IMorvexIndex* This, int32_t value_type, const void* fld_value,
                           int32_t* rec_id, VARIANT_BOOL* found);               /* 2 */
  HRESULT (*OnDataChange)(IMorvexIndex* This, int32_t rec_id, VARIANT old_value,
                          VARIANT new_value);                                   /* 3 */
  HRESULT (*Clear)(IMorvexIndex* This);                                         /* 4 */
};

/* The registry of named views; not dispatchable. */
MORVEX_INTERFACE(IMorvexFactory);
struct IMorvexFactoryVtbl {
  MORVEX_IUNKNOWN_METHODS(IMorvexFactory);
  HRESULT (*RegisterMX)(IMorvexFactory* This, BSTR MorvexName, IUnknown* mx,
                        VARIANT_BOOL IsRemote);
  HRESULT (*UnRegisterMX)(IMorvexFactory* This, BSTR MorvexName);
  HRESULT (*Clear)(IMorvexFactory* This, VARIANT_BOOL IsRemote);
  HRESULT (*Find)(IMorvexFactory* This, BSTR MorvexName, IUnknown** mx, VARIANT_BOOL* found);
  /* MXXmlDef: a node object of the XML helpers (a definition element). */
  HRESULT (*AddMXXmlDef)(IMorvexFactory* This, BSTR MorvexName, IUnknown* MXXmlDef,
                         VARIANT_BOOL IsRemote);
  HRESULT (*IsOpenMX)(IMorvexFactory* This, BSTR MorvexName, VARIANT_BOOL* found);
  HRESULT (*IsRemote)(IMorvexFactory* This, BSTR MorvexName, VARIANT_BOOL* found);
};

/* Introspection of a view: the members of the type library. Index of GetLimIndexFieldId is
 * the address of a pointer to the view's C++ limit index entry list (C++ callers only);
 * SetLimXMLInBasedMX is the library's own business and answers E_NOTIMPL here. */
MORVEX_INTERFACE(IMorvexInside);
struct IMorvexInsideVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexInside);
  HRESULT (*Table)(IMorvexInside* This, IUnknown** a_table);                    /* 256 */
  HRESULT (*BaseMorvex)(IMorvexInside* This, IUnknown** a_base);                /* 257 */
  HRESULT (*LimCount)(IMorvexInside* This, int32_t* cnt);                       /* 258 */
  HRESULT (*Lim)(IMorvexInside* This, int32_t idx, IUnknown** a_lim);           /* 259 */
  HRESULT (*SortCount)(IMorvexInside* This, int32_t* cnt);                      /* 260 */
  HRESULT (*Sort)(IMorvexInside* This, int32_t idx, IUnknown** a_sort);         /* 261 */
  HRESULT (*GetIndexFieldId)(IMorvexInside* This, int32_t fld_id, IUnknown** Index,
                             VARIANT_BOOL* found);                              /* 262 */
  HRESULT (*GetLimIndexFieldId)(IMorvexInside* This, int32_t fld_id, void* Index,
                                VARIANT_BOOL* found);                           /* 263 */
  HRESULT (*GetLimAndSortInBasedMX)(IMorvexInside* This, VARIANT_BOOL* Res);    /* 264 */
  HRESULT (*SetLimXMLInBasedMX)(IMorvexInside* This, BSTR* Xml, VARIANT_BOOL OwnerLevel,
                                VARIANT_BOOL Force);                            /* 265 */
};

/* Hands an event receiver (an object answering IMorvexEventReceiver) down to the tables. */
MORVEX_INTERFACE(IMorvexEventSender);
struct IMorvexEventSenderVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexEventSender);
  HRESULT (*SetEventReceiver)(IMorvexEventSender* This, IUnknown* Value);       /* 1 */
};

/* Implemented by a client: what a remote table notifies (2 a fetch begins, 3 it ended, 4 a
 * server call failed). Its result is not looked at. */
MORVEX_INTERFACE(IMorvexEventReceiver);
struct IMorvexEventReceiverVtbl {
  MORVEX_IUNKNOWN_METHODS(IMorvexEventReceiver);
  HRESULT (*Notify)(IMorvexEventReceiver* This, uint8_t code);
};

/* Initialisation from a definition element (a node object of the XML helpers). */
MORVEX_INTERFACE(IXMLDefinable);
struct IXMLDefinableVtbl {
  MORVEX_IDISPATCH_METHODS(IXMLDefinable);
  HRESULT (*Init)(IXMLDefinable* This, IUnknown* xml_def);                      /* 1 */
};

/* --- The XML helpers ----------------------------------------------------------------------
 * The object of CLSID_XMLDocument holds one parsed document: it is how a client without C++
 * makes the definition element that IXMLDefinable.Init takes. Texts are read as Windows-1251
 * (characters that page lacks become '?'); a text that is no XML, or a file that cannot be
 * read, fails with the library's message. */
MORVEX_INTERFACE(IMorvexXMLDocument);
struct IMorvexXMLDocumentVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexXMLDocument);
  /* Replaces the document by the one the text holds. */
  HRESULT (*LoadXML)(IMorvexXMLDocument* This, BSTR text);                      /* 1 */
  /* Replaces the document by the file's. */
  HRESULT (*Load)(IMorvexXMLDocument* This, BSTR file_name);                    /* 2 */
  /* The root element as a node object; null before a document is loaded. */
  HRESULT (*get_DocumentElement)(IMorvexXMLDocument* This, IUnknown** element); /* 3 */
  /* The document's XML text; empty before a document is loaded. */
  HRESULT (*get_Xml)(IMorvexXMLDocument* This, BSTR* xml);                      /* 4 */
};

/* A node of a parsed document (what get_DocumentElement and GetAllMarks give). */
MORVEX_INTERFACE(IMorvexXMLNode);
struct IMorvexXMLNodeVtbl {
  MORVEX_IDISPATCH_METHODS(IMorvexXMLNode);
  HRESULT (*get_NodeName)(IMorvexXMLNode* This, BSTR* name);                    /* 1 */
  HRESULT (*get_Text)(IMorvexXMLNode* This, BSTR* text);                        /* 2 */
  HRESULT (*get_Xml)(IMorvexXMLNode* This, BSTR* xml);                          /* 3 */
  /* The root element of the node's document. */
  HRESULT (*get_DocumentElement)(IMorvexXMLNode* This, IUnknown** element);     /* 4 */
};

/* clang-format on */

/* --- Exports of libmorvex.so ------------------------------------------------------------- */

/* The class factory of rclsid as riid (IID_IClassFactory or IID_IUnknown). An unknown class:
 * *ppv null and CLASS_E_CLASSNOTAVAILABLE; another interface: E_NOINTERFACE, *ppv untouched. */
MORVEX_API HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv);
/* S_OK when no object of the module is alive and no server lock is held, S_FALSE otherwise. */
MORVEX_API HRESULT DllCanUnloadNow(void);
/* Writes the type library and every class into the registry file (doc/com_server.md); S_OK,
 * or E_FAIL when the file cannot be written. */
MORVEX_API HRESULT DllRegisterServer(void);
/* Removes those entries again, and only those; S_OK, or E_FAIL. */
MORVEX_API HRESULT DllUnregisterServer(void);
/* The process's registry of named views as riid (IID_IMorvexFactory or IID_IUnknown): the one
 * registry in which every view of the process looks up the names its definition gives
 * ("based-on", the view behind an adapter table), and the object that MorvexFactory() gives a
 * C++ client (morvex/registry.h). S_OK and an added reference in *ppv, the same object on every
 * call while a reference to it lives; E_NOINTERFACE and *ppv null for another interface;
 * E_POINTER for a null ppv. Creating the class MorvexFactory gives a new, separate registry
 * instead, which views do not consult. */
MORVEX_API HRESULT MorvexGetFactory(const IID* riid, void** ppv);

/* Automation routines, named as the platform's with the prefix Morvex. */
/* A new BSTR copied from a NUL-terminated text (null gives null). */
MORVEX_API BSTR MorvexSysAllocString(const OLECHAR* text);
/* A new BSTR of len characters copied from text (or zeros when text is null). */
MORVEX_API BSTR MorvexSysAllocStringLen(const OLECHAR* text, uint32_t len);
/* Frees a BSTR of this library; null is allowed. */
MORVEX_API void MorvexSysFreeString(BSTR text);
/* The number of characters; 0 for null. */
MORVEX_API uint32_t MorvexSysStringLen(BSTR text);
MORVEX_API void MorvexVariantInit(VARIANT* v);
/* Frees what the variant holds (BSTR, interface reference) and makes it VT_EMPTY. */
MORVEX_API HRESULT MorvexVariantClear(VARIANT* v);
/* The error information of this thread's last failing call, handed over to the caller (the
 * thread's slot is emptied): S_OK, or S_FALSE and null when there is none. dwReserved is 0. */
MORVEX_API HRESULT MorvexGetErrorInfo(uint32_t dwReserved, IErrorInfo** pperrinfo);

#ifdef __cplusplus
}
#endif
