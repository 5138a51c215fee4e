/*
 * Gives calculated fields their common behaviour. A get or set call passes a depth guard and
 * reaches the own operation, which reads or writes through the view that holds the field. The
 * dictionary field adds a second view: reading turns the source value into a key and the key into
 * a value, and writing goes the opposite way and stores the key. OwnInit must come first, as it
 * resolves the field identifiers and the dictionary that the later calls use.
 */
#include "calcfields/custom_calc_field.h"

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "views/morvex_factory.h"

namespace morvex {

bool TCustomCalcField::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<ICalcField>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
}

std::u16string TCustomCalcField::FieldName() { return Win1251ToWide(FFieldName); }

namespace {
// Deep enough for any chain of fields a definition can make on purpose; a field reading itself
// reaches it at once.
constexpr int32_t kMaxDepth = 32;
}  // namespace

// Counts nested entries per field, reads and writes together: 32 may be open at once and the 33rd
// fails.
class TCustomCalcField::TReentryGuard {
 public:
  explicit TReentryGuard(TCustomCalcField& field) : FField(field) {
    if (++FField.FDepth > kMaxDepth) {
      // A constructor that throws gets no destructor call, so the count is put back by hand;
      // otherwise each failure would leave the field one level less.
      --FField.FDepth;
      throw EMorvexError(
          Format(u8"Поле \"%s\" вычисляется через само себя"_w, {FField.FFieldName}));
    }
  }
  ~TReentryGuard() { --FField.FDepth; }
  TReentryGuard(const TReentryGuard&) = delete;
  TReentryGuard& operator=(const TReentryGuard&) = delete;

 private:
  TCustomCalcField& FField;
};

bool TCustomCalcField::GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  TReentryGuard guard(*this);
  return OwnGetValue(rec_id, value_type, fld_value);
}

void TCustomCalcField::SetFieldValue(const TVariant& fld_value) {
  TReentryGuard guard(*this);
  OwnSetValue(fld_value);
}

void TCustomCalcField::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  FFieldName = NodeAsStrOrDie(node, "@name");
  // An unknown "@source" is no error at this point: the identifier becomes 0, and a later write
  // through OwnSetValue fails in the view.
  FSourceFieldId = LookupField(NodeAsStr(node, "@source", ""));
}

void TCustomCalcField::OwnSetValue(const TVariant& value) {
  GetMorvex()->SetFieldValue(FSourceFieldId, value);
}

TFieldId TCustomCalcField::LookupField(std::string_view name, TFieldId none) const {
  TFieldId id;
  if (name.empty() || !GetMorvex()->GetFieldIdByName(Win1251ToWide(name), id)) return none;
  return id;
}

// --- TCustomDicCalcField --------------------------------------------------------------------

namespace {

// Appends the XML of the definition to the message. As it never returns, callers need no return of
// their own after it.
[[noreturn]] void FailDefinition(std::string_view what, IXmlNode* node) {
  std::string message(what);
  message += u8" в xml-определении: \r\n"_w;
  message += XmlForMessage(node);
  throw EMorvexError(std::move(message));
}

TFieldId DictionaryFieldOrDie(IMorvex* dic, IXmlNode* node, std::string_view attr) {
  std::string name = NodeAsStrOrDie(node, attr);
  TFieldId id;
  if (!dic->GetFieldIdByName(Win1251ToWide(name), id))
    FailDefinition(Format(u8"Поле \"%s\" не найдено в словаре"_w, {name}), node);
  return id;
}

}  // namespace

void TCustomDicCalcField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  // The dictionary must exist before the next two lines, whose identifiers belong to its fields
  // and not to those of the field's own view.
  FDictionary = CreateBaseMX(node);
  FKeyFieldId = DictionaryFieldOrDie(FDictionary.Get(), node, "@key-field");
  FValueFieldId = DictionaryFieldOrDie(FDictionary.Get(), node, "@value-field");
}

// The inline definition wins: when a "morvex" child is present, "@dic" is not even read.
TComPtr<IMorvex> TCustomDicCalcField::CreateBaseMX(IXmlNode* node) {
  TComPtr<IXmlNode> inline_def;
  if (GetNode(node, "morvex", inline_def)) {
    // The factory may make an object of another kind, so it is asked for IMorvex and refused when
    // it has none.
    TComPtr<IMorvex> dic = Supports<IMorvex>(OskanFactory().CreateFromNode(inline_def.Get()));
    if (!dic) FailDefinition(u8"Элемент morvex не задаёт представление"_w, node);
    return dic;
  }
  std::string name;
  if (!GetNodeValue(node, "@dic", name) || name.empty())
    FailDefinition(u8"Не задан словарь: нет ни элемента morvex, ни атрибута @dic"_w, node);
  TComPtr<IMorvex> dic = FindRegisteredMorvex(Win1251ToWide(name));
  if (!dic) FailDefinition(Format(u8"Словарь \"%s\" не найден в реестре"_w, {name}), node);
  return dic;
}

bool TCustomDicCalcField::GetDictionaryValue(int32_t key_type, const void* key, int32_t value_type,
                                             void* fld_value) {
  TRecId dic_rec;
  // Without a record for the key the second call is skipped, as dic_rec then holds nothing usable.
  return FDictionary->GetRecIdByKey(FKeyFieldId, key_type, key, dic_rec) &&
         FDictionary->GetFieldValue(dic_rec, FValueFieldId, value_type, fld_value);
}

// With a source value of 7 and a dictionary record of key 7 and value "Red", the field reads as
// "Red".
bool TCustomDicCalcField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  TVariant key;
  return GetMorvex()->GetFieldValue(rec_id, SourceFieldId(), vtVariant, &key) &&
         GetDictionaryValue(vtVariant, &key, value_type, fld_value);
}

// The reverse of OwnGetValue: writing "Red" finds the record by its value field and stores its key
// 7 in the source field.
void TCustomDicCalcField::OwnSetValue(const TVariant& value) {
  // The text test must precede AsNarrowRaw. An empty value skips the dictionary, so clearing the
  // field needs no empty entry there.
  if (value.IsEmptyOrNull() || (value.IsNarrowText() && value.AsNarrowRaw().empty())) {
    TCustomCalcField::OwnSetValue(TVariant::Null());
    return;
  }
  TRecId dic_rec;
  if (!FDictionary->GetRecIdByKey(FValueFieldId, vtVariant, &value, dic_rec))
    throw EMorvexError(Format(u8"Значение \"%s\" не найдено в словаре"_w, {VarToStr(value)}));
  TCustomCalcField::OwnSetValue(FDictionary->FieldValue(dic_rec, FKeyFieldId));
}

}  // namespace morvex
