// One member list per interface, in vtable order: the C field name, the member identifier and
// the library member it calls. Each list gives both the vtable (checked field by field against
// morvex/morvex_com.h at compile time) and the table of late-bound members. A field named
// get_X or put_X is the property X; every other field is the method of its name.
#include "server/com_interfaces.h"

#include <array>

#include "morvex/interfaces.h"
#include "morvex/xml.h"
#include "server/com_thunks.h"
#include "server/dispatch.h"
#include "server/xml_document.h"

namespace morvex::server {

namespace {

// Entries must follow the order of the C vtable struct, because MX_VTBL_ENTRY makes designated
// initializers, which C++ takes only in declaration order. The number is the DISPID alone and need
// not rise: SetLimXmlEx has 30 and stands before get_SortXML with 28. The two accessors of a
// property share one number, as get_LimXML and put_LimXML share 27. A field left out still
// compiles, as a null function pointer, so each new vtable field needs its line here.
#define MX_IMORVEX_MEMBERS(X)                        \
  X(Level, 1, &IMorvex::Level)                       \
  X(FieldCount, 2, &IMorvex::FieldCount)             \
  X(GetFieldName, 3, &IMorvex::GetFieldName)         \
  X(FieldName, 4, &IMorvex::FieldName)               \
  X(GetFieldIdByIdx, 5, &IMorvex::GetFieldIdByIdx)   \
  X(FieldIdByIdx, 6, &IMorvex::FieldIdByIdx)         \
  X(GetFieldIdByName, 7, &IMorvex::GetFieldIdByName) \
  X(FieldIdByName, 8, &IMorvex::FieldIdByName)       \
  X(GetFieldIdxById, 9, &IMorvex::GetFieldIdxById)   \
  X(FieldIdxById, 10, &IMorvex::FieldIdxById)        \
  X(RecordCount, 11, &IMorvex::RecordCount)          \
  X(GetRecIdByIdx, 12, &IMorvex::GetRecIdByIdx)      \
  X(RecIdByIdx, 13, &IMorvex::RecIdByIdx)            \
  X(GetRecIdByKey, 14, &IMorvex::GetRecIdByKey)      \
  X(RecIdByKey, 15, &IMorvex::RecIdByKey)            \
  X(GetRecIdxById, 16, &IMorvex::GetRecIdxById)      \
  X(RecIdxById, 17, &IMorvex::RecIdxById)            \
  X(GetFieldValue, 18, &IMorvex::GetFieldValue)      \
  X(FieldValue, 19, &IMorvex::FieldValue)            \
  X(EditRec, 20, &IMorvex::EditRec)                  \
  X(CurEditRecId, 21, &IMorvex::CurEditRecId)        \
  X(SetFieldValue, 22, &IMorvex::SetFieldValue)      \
  X(CancelChanges, 23, &IMorvex::CancelChanges)      \
  X(PostChanges, 24, &IMorvex::PostChanges)          \
  X(Refresh, 25, &IMorvex::Refresh)                  \
  X(get_LimXML, 27, &IMorvex::Get_LimXML)            \
  X(put_LimXML, 27, &IMorvex::Set_LimXML)            \
  X(SetLimXmlEx, 30, &IMorvex::SetLimXmlEx)          \
  X(get_SortXML, 28, &IMorvex::Get_SortXML)          \
  X(put_SortXML, 28, &IMorvex::Set_SortXML)          \
  X(RefreshSort, 29, &IMorvex::RefreshSort)

// Begins with the whole IMorvex list, so the vtable starts with the same fields and a client that
// knows only the IMorvex layout calls the right functions. Inherited members keep their DISPIDs,
// and a new number must not collide with one of theirs.
#define MX_IMORVEX2_MEMBERS(X)                             \
  MX_IMORVEX_MEMBERS(X)                                    \
  X(ToggleMark, 48, &IMorvex2::ToggleMark)                 \
  X(IsMarked, 49, &IMorvex2::IsMarked)                     \
  X(MarkedCount, 50, &IMorvex2::MarkedCount)               \
  X(MarkAll, 51, &IMorvex2::MarkAll)                       \
  X(ToggleAllMarks, 52, &IMorvex2::ToggleAllMarks)         \
  X(ClearAllMarks, 53, &IMorvex2::ClearAllMarks)           \
  X(InverseAllMarks, 54, &IMorvex2::InverseAllMarks)       \
  X(GetAllMarks, 56, &IMorvex2::GetAllMarks)               \
  X(SetAllMarks, 55, &IMorvex2::SetAllMarks)               \
  X(get_ShowOnlyMarked, 57, &IMorvex2::Get_ShowOnlyMarked) \
  X(put_ShowOnlyMarked, 57, &IMorvex2::Set_ShowOnlyMarked)

// DISPIDs belong to one interface: FieldCount is 1 here but 2 in IMorvex, and EditRec is 8 here
// but 20 there. A number looked up on one interface is wrong for the other.
#define MX_IMORVEXTABLE_MEMBERS(X)                   \
  X(FieldCount, 1, &IMorvexTable::FieldCount)        \
  X(FieldName, 2, &IMorvexTable::FieldName)          \
  X(GetFieldIdx, 3, &IMorvexTable::GetFieldIdx)      \
  X(RecordCount, 4, &IMorvexTable::RecordCount)      \
  X(GetRecIdx, 5, &IMorvexTable::GetRecIdx)          \
  X(GetFieldValue, 6, &IMorvexTable::GetFieldValue)  \
  X(Refresh, 7, &IMorvexTable::Refresh)              \
  X(EditRec, 8, &IMorvexTable::EditRec)              \
  X(PostChanges, 9, &IMorvexTable::PostChanges)      \
  X(CancelChanges, 10, &IMorvexTable::CancelChanges) \
  X(SetFieldValue, 11, &IMorvexTable::SetFieldValue) \
  X(CurEditRecIdx, 12, &IMorvexTable::CurEditRecIdx)

#define MX_IMORVEXLIMIT_MEMBERS(X)            \
  X(Meets, 1, &IMorvexLimit::Meets)           \
  X(RecIdMeets, 2, &IMorvexLimit::RecIdMeets) \
  X(LimitInfo, 3, &IMorvexLimit::LimitInfo)   \
  X(SQLLimit, 4, &IMorvexLimit::SQLLimit)

#define MX_IMORVEXSORT_MEMBERS(X)        \
  X(GetValue, 2, &IMorvexSort::GetValue) \
  X(Compare, 1, &IMorvexSort::Compare)

#define MX_ICALCFIELD_MEMBERS(X)                  \
  X(FieldName, 1, &ICalcField::FieldName)         \
  X(GetFieldValue, 2, &ICalcField::GetFieldValue) \
  X(SetFieldValue, 3, &ICalcField::SetFieldValue)

#define MX_IMORVEXINDEX_MEMBERS(X)                  \
  X(FieldId, 1, &IMorvexIndex::FieldId)             \
  X(GetRecIdByKey, 2, &IMorvexIndex::GetRecIdByKey) \
  X(OnDataChange, 3, &IMorvexIndex::OnDataChange)   \
  X(Clear, 4, &IMorvexIndex::Clear)

// Feeds only a vtable. MX_VTBL_ENTRY ignores the number and no member rows are made from this
// list, so 1 to 7 reach no table.
#define MX_IMORVEXFACTORY_MEMBERS(X)                \
  X(RegisterMX, 1, &IMorvexFactory::RegisterMX)     \
  X(UnRegisterMX, 2, &IMorvexFactory::UnRegisterMX) \
  X(Clear, 3, &IMorvexFactory::Clear)               \
  X(Find, 4, &IMorvexFactory::Find)                 \
  X(AddMXXmlDef, 5, &IMorvexFactory::AddMXXmlDef)   \
  X(IsOpenMX, 6, &IMorvexFactory::IsOpenMX)         \
  X(IsRemote, 7, &IMorvexFactory::IsRemote)

// SetLimXMLInBasedMX has kNotAcross where the others name a library member. It keeps its line so
// that its vtable slot and DISPID 265 stay filled.
#define MX_IMORVEXINSIDE_MEMBERS(X)                                      \
  X(Table, 256, &IMorvexInside::Table)                                   \
  X(BaseMorvex, 257, &IMorvexInside::BaseMorvex)                         \
  X(LimCount, 258, &IMorvexInside::LimCount)                             \
  X(Lim, 259, &IMorvexInside::Lim)                                       \
  X(SortCount, 260, &IMorvexInside::SortCount)                           \
  X(Sort, 261, &IMorvexInside::Sort)                                     \
  X(GetIndexFieldId, 262, &IMorvexInside::GetIndexFieldId)               \
  X(GetLimIndexFieldId, 263, &IMorvexInside::GetLimIndexFieldId)         \
  X(GetLimAndSortInBasedMX, 264, &IMorvexInside::GetLimAndSortInBasedMX) \
  X(SetLimXMLInBasedMX, 265, kNotAcross)

#define MX_IMORVEXEVENTSENDER_MEMBERS(X) \
  X(SetEventReceiver, 1, &IMorvexEventSender::SetEventReceiver)

#define MX_IXMLDEFINABLE_MEMBERS(X) X(Init, 1, &IXMLDefinable::Init)

// The C fields carry get_ though the library members do not: get_Xml calls IXMLDocumentLoader::Xml
// and appears to late-bound callers as the property Xml. Without put_ lines, both properties are
// read-only.
#define MX_IMORVEXXMLDOCUMENT_MEMBERS(X)                          \
  X(LoadXML, 1, &IXMLDocumentLoader::LoadXML)                     \
  X(Load, 2, &IXMLDocumentLoader::Load)                           \
  X(get_DocumentElement, 3, &IXMLDocumentLoader::DocumentElement) \
  X(get_Xml, 4, &IXMLDocumentLoader::Xml)

#define MX_IMORVEXXMLNODE_MEMBERS(X)      \
  X(get_NodeName, 1, &IXmlNode::NodeName) \
  X(get_Text, 2, &IXmlNode::Text)         \
  X(get_Xml, 3, &IXmlNode::Xml)           \
  X(get_DocumentElement, 4, &IXmlNode::DocumentElement)

// --- What every vtable begins with ------------------------------------------------------

template <class C>
HRESULT ComQueryInterface(C* self, const IID* riid, void** ppv) {
  // TComSlot::Of turns the client's interface pointer into its slot, and the slot's Owner answers
  // the query. The owner takes riid by reference, so a null one has to be caught here.
  if (!ppv) return E_POINTER;
  if (!riid) {
    *ppv = nullptr;
    return E_INVALIDARG;
  }
  return TComSlot::Of(self)->Owner->QueryInterface(*riid, ppv);
}

template <class C>
uint32_t ComAddRef(C* self) {
  // The count is kept by the Owner and not by the slot, so an AddRef through one interface can be
  // matched by a Release through another of the same owner.
  return TComSlot::Of(self)->Owner->AddRef();
}

template <class C>
uint32_t ComRelease(C* self) {
  return TComSlot::Of(self)->Owner->Release();
}

template <class C>
HRESULT ComGetTypeInfoCount(C*, uint32_t* pctinfo) {
  // Zero tells the client that there is no type information, which is why ComGetTypeInfo rejects
  // every index.
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

template <class C>
HRESULT ComGetTypeInfo(C*, uint32_t, LCID, void** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

template <class C>
HRESULT ComGetIDsOfNames(C* self, const IID* riid, OLECHAR** names, uint32_t count, LCID,
                         DISPID* ids) {
  return DispatchGetIDsOfNames(*TComSlot::Of(self), riid, names, count, ids);
}

template <class C>
HRESULT ComInvoke(C* self, DISPID id, const IID* riid, LCID, uint16_t flags, DISPPARAMS* params,
                  VARIANT* result, EXCEPINFO* excep_info, uint32_t* arg_err) {
  // Passes the slot and not just the owner, because a DISPID has meaning only within an interface:
  // 1 is Level on IMorvex and FieldCount on IMorvexTable. The locale is dropped.
  return DispatchInvoke(*TComSlot::Of(self), id, riid, flags, params, result, excep_info, arg_err);
}

// clang-format off
#define MX_IUNKNOWN_ENTRIES(C)              \
  .QueryInterface = &ComQueryInterface<C>,  \
  .AddRef = &ComAddRef<C>,                  \
  .Release = &ComRelease<C>,

// Three IUnknown entries and these four come first, so an interface's own first member is the
// eighth function of its vtable.
#define MX_IDISPATCH_ENTRIES(C)                 \
  MX_IUNKNOWN_ENTRIES(C)                        \
  .GetTypeInfoCount = &ComGetTypeInfoCount<C>,  \
  .GetTypeInfo = &ComGetTypeInfo<C>,            \
  .GetIDsOfNames = &ComGetIDsOfNames<C>,        \
  .Invoke = &ComInvoke<C>,
// clang-format on

// --- The tables made from the lists ---------------------------------------------------------

constexpr std::u16string_view MemberName(std::u16string_view field) {
  // Drops the four characters of the accessor prefix: get_LimXML and put_LimXML both become
  // LimXML. The match is case-sensitive and includes the underscore, so GetFieldName passes
  // unchanged.
  return field.starts_with(u"get_") || field.starts_with(u"put_") ? field.substr(4) : field;
}

// Tells apart the two rows that a read-write property leaves under one name and DISPID: LimXML has
// 27 as PropGet and again as PropPut.
constexpr TMemberKind MemberKind(std::u16string_view field) {
  return field.starts_with(u"get_")   ? TMemberKind::PropGet
         : field.starts_with(u"put_") ? TMemberKind::PropPut
                                      : TMemberKind::Method;
}

// Pastes u onto a string that is already quoted: #field first gives "Level", and this then makes
// u"Level", the UTF-16 literal that MemberName takes.
#define MX_U16(text) u##text
// X(Level, 1, &IMorvex::Level) becomes .Level = &TVtblEntry<decltype(TVtbl::Level), TNative,
// &IMorvex::Level>::Call. The field's own type goes in as a template argument, so a field missing
// from the C struct fails to compile. TVtbl and TNative are those of the enclosing namespace.
#define MX_VTBL_ENTRY(field, id, member) \
  .field = &TVtblEntry<decltype(TVtbl::field), TNative, member>::Call,
// X(get_LimXML, 27, &IMorvex::Get_LimXML) becomes the row {u"LimXML", 27, TMemberKind::PropGet,
// &TInvokeEntry<TNative, &IMorvex::Get_LimXML>::Invoke}.
#define MX_MEMBER_ROW(field, id, member)                       \
  {MemberName(MX_U16(#field)), id, MemberKind(MX_U16(#field)), \
   &TInvokeEntry<TNative, member>::Invoke},

// The vtable and the member table of a dual interface: C is the C type, N the library's.
#define MX_DUAL_INTERFACE(ns, C, N, MEMBERS)                                  \
  namespace ns {                                                              \
  using TVtbl = ::C##Vtbl;                                                    \
  using TNative = N;                                                          \
  constexpr TVtbl kVtbl = {MX_IDISPATCH_ENTRIES(::C) MEMBERS(MX_VTBL_ENTRY)}; \
  constexpr TComMember kMembers[] = {MEMBERS(MX_MEMBER_ROW)};                 \
  }

// Each use opens its own namespace, so TVtbl, TNative, kVtbl and kMembers can repeat. The leading
// :: in the macro picks the C struct from the global namespace; without it, IMorvex would mean the
// library class of the same name.
MX_DUAL_INTERFACE(imorvex, IMorvex, IMorvex, MX_IMORVEX_MEMBERS)
MX_DUAL_INTERFACE(imorvex2, IMorvex2, IMorvex2, MX_IMORVEX2_MEMBERS)
MX_DUAL_INTERFACE(imorvextable, IMorvexTable, IMorvexTable, MX_IMORVEXTABLE_MEMBERS)
MX_DUAL_INTERFACE(imorvexlimit, IMorvexLimit, IMorvexLimit, MX_IMORVEXLIMIT_MEMBERS)
MX_DUAL_INTERFACE(imorvexsort, IMorvexSort, IMorvexSort, MX_IMORVEXSORT_MEMBERS)
MX_DUAL_INTERFACE(icalcfield, ICalcField, ICalcField, MX_ICALCFIELD_MEMBERS)
MX_DUAL_INTERFACE(imorvexindex, IMorvexIndex, IMorvexIndex, MX_IMORVEXINDEX_MEMBERS)
MX_DUAL_INTERFACE(imorvexinside, IMorvexInside, IMorvexInside, MX_IMORVEXINSIDE_MEMBERS)
MX_DUAL_INTERFACE(imorvexeventsender, IMorvexEventSender, IMorvexEventSender,
                  MX_IMORVEXEVENTSENDER_MEMBERS)
MX_DUAL_INTERFACE(ixmldefinable, IXMLDefinable, IXMLDefinable, MX_IXMLDEFINABLE_MEMBERS)
MX_DUAL_INTERFACE(imorvexxmldocument, IMorvexXMLDocument, IXMLDocumentLoader,
                  MX_IMORVEXXMLDOCUMENT_MEMBERS)
MX_DUAL_INTERFACE(imorvexxmlnode, IMorvexXMLNode, IXmlNode, MX_IMORVEXXMLNODE_MEMBERS)

// The registry of named views is not dispatchable: a vtable and no member table.
namespace imorvexfactory {
using TVtbl = ::IMorvexFactoryVtbl;
using TNative = IMorvexFactory;
// There are no IDispatch entries, so RegisterMX follows Release directly as the fourth function.
constexpr TVtbl kVtbl = {MX_IUNKNOWN_ENTRIES(::IMorvexFactory)
                             MX_IMORVEXFACTORY_MEMBERS(MX_VTBL_ENTRY)};
}  // namespace imorvexfactory

// N supplies the library's IID and iid the C header's; base stays null unless the interface
// extends another one described here. The vtable arrives as const void*, so the compiler cannot
// catch one that is paired with the wrong IID.
template <class N>
constexpr TComInterface Dual(std::string_view name, const GUID& iid, const void* vtbl,
                             std::span<const TComMember> members, const GUID* base = nullptr) {
  return {name, &iid, base, N::IID, true, vtbl, members};
}

// The one descriptor with a base: its vtable starts with the IMorvex fields, so the same pointer
// can serve as an IMorvex.
constexpr TComInterface kIMorvex2 =
    Dual<IMorvex2>("IMorvex2", IID_IMorvex2, &imorvex2::kVtbl, imorvex2::kMembers, &IID_IMorvex);
constexpr TComInterface kIMorvex =
    Dual<IMorvex>("IMorvex", IID_IMorvex, &imorvex::kVtbl, imorvex::kMembers);
constexpr TComInterface kIMorvexTable = Dual<IMorvexTable>(
    "IMorvexTable", IID_IMorvexTable, &imorvextable::kVtbl, imorvextable::kMembers);
constexpr TComInterface kIMorvexLimit = Dual<IMorvexLimit>(
    "IMorvexLimit", IID_IMorvexLimit, &imorvexlimit::kVtbl, imorvexlimit::kMembers);
constexpr TComInterface kIMorvexSort =
    Dual<IMorvexSort>("IMorvexSort", IID_IMorvexSort, &imorvexsort::kVtbl, imorvexsort::kMembers);
constexpr TComInterface kICalcField =
    Dual<ICalcField>("ICalcField", IID_ICalcField, &icalcfield::kVtbl, icalcfield::kMembers);
constexpr TComInterface kIMorvexIndex = Dual<IMorvexIndex>(
    "IMorvexIndex", IID_IMorvexIndex, &imorvexindex::kVtbl, imorvexindex::kMembers);
// Written out because Dual always sets the dispatchable flag. Here it is false and the member span
// is empty, in line with a vtable that has no Invoke.
constexpr TComInterface kIMorvexFactory = {"IMorvexFactory",
                                           &IID_IMorvexFactory,
                                           nullptr,
                                           IMorvexFactory::IID,
                                           false,
                                           &imorvexfactory::kVtbl,
                                           {}};
constexpr TComInterface kIMorvexXMLDocument =
    Dual<IXMLDocumentLoader>("IMorvexXMLDocument", IID_IMorvexXMLDocument,
                             &imorvexxmldocument::kVtbl, imorvexxmldocument::kMembers);
constexpr TComInterface kIMorvexXMLNode = Dual<IXmlNode>(
    "IMorvexXMLNode", IID_IMorvexXMLNode, &imorvexxmlnode::kVtbl, imorvexxmlnode::kMembers);
constexpr TComInterface kIMorvexInside = Dual<IMorvexInside>(
    "IMorvexInside", IID_IMorvexInside, &imorvexinside::kVtbl, imorvexinside::kMembers);
constexpr TComInterface kIMorvexEventSender =
    Dual<IMorvexEventSender>("IMorvexEventSender", IID_IMorvexEventSender,
                             &imorvexeventsender::kVtbl, imorvexeventsender::kMembers);
constexpr TComInterface kIXMLDefinable = Dual<IXMLDefinable>(
    "IXMLDefinable", IID_IXMLDefinable, &ixmldefinable::kVtbl, ixmldefinable::kMembers);

// The C header and the library name the same interfaces.
static_assert(SameGuid(IID_IUnknown, IInterface::IID));
// The GUIDs are written down on both sides, and each descriptor carries both copies. These checks
// stop the build when one copy changes alone; otherwise C clients and the library would disagree
// about an interface at run time.
static_assert(SameGuid(IID_IMorvex, IMorvex::IID));
static_assert(SameGuid(IID_IMorvex2, IMorvex2::IID));
static_assert(SameGuid(IID_IMorvexTable, IMorvexTable::IID));
static_assert(SameGuid(IID_IMorvexLimit, IMorvexLimit::IID));
static_assert(SameGuid(IID_IMorvexSort, IMorvexSort::IID));
static_assert(SameGuid(IID_ICalcField, ICalcField::IID));
static_assert(SameGuid(IID_IMorvexIndex, IMorvexIndex::IID));
static_assert(SameGuid(IID_IMorvexFactory, IMorvexFactory::IID));
static_assert(SameGuid(IID_IMorvexInside, IMorvexInside::IID));
static_assert(SameGuid(IID_IMorvexEventSender, IMorvexEventSender::IID));
static_assert(SameGuid(IID_IMorvexEventReceiver, IMorvexEventReceiver::IID));
static_assert(SameGuid(IID_IXMLDefinable, IXMLDefinable::IID));
static_assert(SameGuid(IID_IMorvexXMLDocument, IXMLDocumentLoader::IID));
static_assert(SameGuid(::LIBID_libMorvex, morvex::LIBID_libMorvex));

// IMorvex2 stands before the IMorvex it extends, so a search from the front meets the derived
// interface first. The size must be kept in step by hand: too many entries fail to compile, but
// too few leave null pointers at the end for whoever walks the table.
constexpr std::array<const TComInterface*, 13> kInterfaces = {
    &kIMorvex2,           &kIMorvex,        &kIMorvexTable,  &kIMorvexLimit,
    &kIMorvexSort,        &kICalcField,     &kIMorvexIndex,  &kIMorvexFactory,
    &kIMorvexXMLDocument, &kIMorvexXMLNode, &kIMorvexInside, &kIMorvexEventSender,
    &kIXMLDefinable};

}  // namespace

// The descriptors and this array have static storage, so the span and the pointers in it stay
// valid as long as the module is loaded.
std::span<const TComInterface* const> ComInterfaces() { return kInterfaces; }

}  // namespace morvex::server
