// The classes of the calculated fields, registered as one group in the order the server lists
// them; a single unit keeps that order, which separate units would leave to the linker.
#include "calcfields/default_fields.h"
#include "calcfields/dictionary_fields.h"
#include "calcfields/math_fields.h"
#include "calcfields/value_fields.h"
#include "foundation/registration.h"

namespace morvex {

MX_REGISTER_CLASS(CodecCalcField, TCodecCalcField);
MX_REGISTER_CLASS(DateCalcField, TDateCalcField);
MX_REGISTER_CLASS(DicCalcField, TDicCalcField);
MX_REGISTER_CLASS(DefValueField, TDefValueField);
MX_REGISTER_CLASS(SubstituteField, TSubstituteField);
MX_REGISTER_CLASS(MulField, TMulField);
MX_REGISTER_CLASS(DivField, TDivField);
MX_REGISTER_CLASS(AddField, TAddField);
MX_REGISTER_CLASS(SubField, TSubField);
MX_REGISTER_CLASS(JoinListField, TJoinListCalcField);
MX_REGISTER_CLASS(ExistValueField, TExistValueCalcField);
MX_REGISTER_CLASS(ConValueField, TConValueField);
MX_REGISTER_CLASS(StrReplaceField, TStrReplaceField);

}  // namespace morvex
