// The forty-one creatable classes of the type library: class identifiers and ProgIDs.
// ProgIDs are the library name, a point and the coclass name ("libMorvex.Morvex"); the
// "class" attribute of a definition element names a class as "MX." and the coclass name.
#pragma once

#include <string>
#include <string_view>

#include "morvex/types.h"

namespace morvex {

// Gives the library's creatable classes their fixed identities and makes them listable at run
// time. The constants come first because the table below takes its identifiers from them; the
// table pairs each with a bare coclass name, and a ProgID is built on demand from such a name and
// this prefix. Everything here is constexpr data with no shared mutable state, so it can be read
// at any time, even during static initialization. Adding a class takes two edits: a constant, and
// a row in the table.
inline constexpr std::string_view kTypeLibraryName = "libMorvex";

// GuidFromString runs at compile time, because a constexpr variable needs a constant initializer.
// An identifier is a contract with clients that stored it or compiled it in: changing a digit
// makes a different class for them. A new class therefore needs a fresh identifier, never a reused
// one.
inline constexpr TGUID CLASS_Morvex = GuidFromString("{2B0B21A6-91F7-4822-8E36-F9DE039E4A22}");
inline constexpr TGUID CLASS_RemoteTable = GuidFromString("{5E9D59E5-B97F-481B-A8DF-C5AB57D2E036}");
inline constexpr TGUID CLASS_RemoteMorvex =
    GuidFromString("{8750693B-6A33-4E94-9D54-1D99C64A4DBA}");
inline constexpr TGUID CLASS_XMLTable = GuidFromString("{EAD0CF1D-C7CC-46D9-81B1-A62D72B28856}");
inline constexpr TGUID CLASS_EmptyTable = GuidFromString("{3AC840BF-B24C-42E5-9A8A-14ABAAC5C5F6}");
inline constexpr TGUID CLASS_MXToMXTable = GuidFromString("{7FAE15AF-06A0-494F-9CBF-3228B06B5FCA}");
// A definition selects this class with class="MX.DBFTable", while its ProgID is
// "libMorvex.DBFTable". Both end in the same coclass name, so renaming the class in the table
// changes its ProgID too.
inline constexpr TGUID CLASS_DBFTable = GuidFromString("{3421C786-CBC7-45E6-BD30-F16F477774B1}");
inline constexpr TGUID CLASS_CodecCalcField =
    GuidFromString("{B1C6587C-3B62-4115-B060-E0EB94A9208C}");
inline constexpr TGUID CLASS_DateCalcField =
    GuidFromString("{93BEEDB1-48AC-41D8-A712-371C9DC5D128}");
inline constexpr TGUID CLASS_IntLimit = GuidFromString("{F41E4553-FC7F-4B21-AFFF-8A1611C1ED9E}");
inline constexpr TGUID CLASS_StrLimit = GuidFromString("{61BF8276-A675-4A7F-9ED2-6CAC0F23BFCC}");
inline constexpr TGUID CLASS_HasValueLimit =
    GuidFromString("{BD37C36F-7484-4E2E-96C0-DFB5F93865A1}");
inline constexpr TGUID CLASS_IntSetLimit = GuidFromString("{711C9255-6859-401A-B41B-AF6279FF16ED}");
inline constexpr TGUID CLASS_SingleLimit = GuidFromString("{A32B9818-4368-43A6-9C76-5DFF977D25B1}");
inline constexpr TGUID CLASS_CurrencyLimit =
    GuidFromString("{378EFC68-D9CB-49A8-B5B9-BCA9CE4D0751}");
inline constexpr TGUID CLASS_FalseLimit = GuidFromString("{51EF8A14-AD1D-493D-A003-59AEE2EDDD80}");
inline constexpr TGUID CLASS_StrDistinctLimit =
    GuidFromString("{0757304C-FC7A-4F9C-B63B-AD4A746BF29B}");
inline constexpr TGUID CLASS_IntCompareLimit =
    GuidFromString("{BCE5BE45-EA29-4FFC-9586-88E481D67A63}");
inline constexpr TGUID CLASS_BooleanLimit =
    GuidFromString("{642517C3-D05B-439F-BF43-91CF7D364CAE}");
inline constexpr TGUID CLASS_NotLimit = GuidFromString("{3BFC344E-8902-49B0-B5E7-BD9CADC85040}");
// The names that end in "Field" stand in two runs, two before the limits and eleven from here on.
// The order is the type library's and not one by kind, so keep it when tidying.
inline constexpr TGUID CLASS_DicCalcField =
    GuidFromString("{8AEE0B2C-D0C3-417A-878F-680680B06494}");
inline constexpr TGUID CLASS_DefValueField =
    GuidFromString("{7D7254BE-1586-4ED0-A1D3-98424B7BD66F}");
inline constexpr TGUID CLASS_SubstituteField =
    GuidFromString("{F1776D62-1CDB-45B1-9D18-0C0B264F271F}");
inline constexpr TGUID CLASS_MulField = GuidFromString("{A0A9B93C-CB90-48BA-8D5B-3A69678D1E85}");
inline constexpr TGUID CLASS_DivField = GuidFromString("{BF62E266-BD54-42A5-9DA4-729352DE9510}");
inline constexpr TGUID CLASS_AddField = GuidFromString("{8710E0BC-9D8E-4487-986A-C3E4FFA07F2A}");
inline constexpr TGUID CLASS_SubField = GuidFromString("{826D108B-BA34-4C2B-8BA5-DD7A470F12B5}");
inline constexpr TGUID CLASS_JoinListField =
    GuidFromString("{82923489-3680-4E53-B92C-0CE515DB59F0}");
inline constexpr TGUID CLASS_ExistValueField =
    GuidFromString("{E24F879C-222B-4CC8-A5DF-5792C2B08F02}");
inline constexpr TGUID CLASS_ConValueField =
    GuidFromString("{C9EF62E7-403F-4C72-8F05-10F656E35757}");
inline constexpr TGUID CLASS_StrReplaceField =
    GuidFromString("{A002D9C6-F87A-479A-AACD-18A5D3BEB49E}");
inline constexpr TGUID CLASS_IntIndex = GuidFromString("{A8D1B14F-BCFA-452E-AF55-89ED290CFBA8}");
inline constexpr TGUID CLASS_TreeIntIndex =
    GuidFromString("{29C569BB-F269-4CE8-B556-BA3D3EDBB885}");
inline constexpr TGUID CLASS_StrIndex = GuidFromString("{A37976C8-3F7B-4544-AEC7-BDA092723ACB}");
inline constexpr TGUID CLASS_NoCaseStrIndex =
    GuidFromString("{CC887992-4141-470E-9109-E32D992E9678}");
inline constexpr TGUID CLASS_IntCmp = GuidFromString("{934CBC13-3F9E-498E-8BE6-DEDCE0DD6650}");
inline constexpr TGUID CLASS_SingleCmp = GuidFromString("{46D1AB64-143A-4053-AB3C-BFAAF5445754}");
inline constexpr TGUID CLASS_CurrencyCmp = GuidFromString("{E8C2D6BA-AF5E-4E8C-AAD0-6DDBC8C8A401}");
inline constexpr TGUID CLASS_StrCmp = GuidFromString("{29279A72-21D9-408E-AD77-94C4C3B713B7}");
inline constexpr TGUID CLASS_HouseStrAsIntCmp =
    GuidFromString("{6E966BA3-303B-4780-9666-DA94B5AF0021}");
inline constexpr TGUID CLASS_MorvexFactory =
    GuidFromString("{DBA01D45-7B89-4317-8FA6-7A4E6C527F61}");

// Every coclass in the order of the type library; its ProgID is ProgIdOf(name).
struct TCoclassInfo {
  // The bare coclass name, without "libMorvex." or "MX."; strip such a prefix before comparing
  // with it. The view does not own its text, which is sound for the table's rows because string
  // literals live as long as the program.
  std::string_view Name;
  TGUID Clsid;
};

// Each row is filled by position, name first and identifier second, and nothing ties the two
// together at compile time: a row with another class's constant would still build. The array's
// length comes from its rows, so loops over it pick up a new row without a count to adjust. As an
// inline variable it is one object shared by all sources that include the header.
inline constexpr TCoclassInfo kCoclasses[] = {
    {"Morvex", CLASS_Morvex},
    {"RemoteTable", CLASS_RemoteTable},
    {"RemoteMorvex", CLASS_RemoteMorvex},
    {"XMLTable", CLASS_XMLTable},
    {"EmptyTable", CLASS_EmptyTable},
    {"MXToMXTable", CLASS_MXToMXTable},
    {"DBFTable", CLASS_DBFTable},
    {"CodecCalcField", CLASS_CodecCalcField},
    {"DateCalcField", CLASS_DateCalcField},
    {"IntLimit", CLASS_IntLimit},
    {"StrLimit", CLASS_StrLimit},
    {"HasValueLimit", CLASS_HasValueLimit},
    {"IntSetLimit", CLASS_IntSetLimit},
    {"SingleLimit", CLASS_SingleLimit},
    {"CurrencyLimit", CLASS_CurrencyLimit},
    {"FalseLimit", CLASS_FalseLimit},
    {"StrDistinctLimit", CLASS_StrDistinctLimit},
    {"IntCompareLimit", CLASS_IntCompareLimit},
    {"BooleanLimit", CLASS_BooleanLimit},
    {"NotLimit", CLASS_NotLimit},
    {"DicCalcField", CLASS_DicCalcField},
    {"DefValueField", CLASS_DefValueField},
    {"SubstituteField", CLASS_SubstituteField},
    {"MulField", CLASS_MulField},
    {"DivField", CLASS_DivField},
    {"AddField", CLASS_AddField},
    {"SubField", CLASS_SubField},
    {"JoinListField", CLASS_JoinListField},
    {"ExistValueField", CLASS_ExistValueField},
    {"ConValueField", CLASS_ConValueField},
    {"StrReplaceField", CLASS_StrReplaceField},
    {"IntIndex", CLASS_IntIndex},
    {"TreeIntIndex", CLASS_TreeIntIndex},
    {"StrIndex", CLASS_StrIndex},
    {"NoCaseStrIndex", CLASS_NoCaseStrIndex},
    {"IntCmp", CLASS_IntCmp},
    {"SingleCmp", CLASS_SingleCmp},
    {"CurrencyCmp", CLASS_CurrencyCmp},
    {"StrCmp", CLASS_StrCmp},
    {"HouseStrAsIntCmp", CLASS_HouseStrAsIntCmp},
    {"MorvexFactory", CLASS_MorvexFactory},
};

// "libMorvex." followed by the coclass name.
inline std::string ProgIdOf(std::string_view coclass) {
  // The views are turned into strings first so that + can join them, and the result owns its text.
  // For example "IntCmp" gives "libMorvex.IntCmp". The name is not looked up in kCoclasses: an
  // unknown one is joined just the same, and an empty one gives "libMorvex.".
  return std::string(kTypeLibraryName) + "." + std::string(coclass);
}

}  // namespace morvex
