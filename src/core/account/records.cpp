#include "core/account/records.h"

namespace varnex::account {

namespace {

constexpr FieldKind I = FieldKind::Integer;
constexpr FieldKind F = FieldKind::Number;
constexpr FieldKind T = FieldKind::Text;

const RecordField kDMarginFields[] = {
    {"total_count", I}, {"current_count", I}, {"network_id", T}, {"company", T}, {"actno", T},
    {"account_date", T}, {"currency", T}, {"exrate", F}, {"lctdab", F}, {"ltdab", F}, {"dwamt", F},
    {"osprtlos", F}, {"prtlos", F}, {"optosprtlos", F}, {"optprtlos", F}, {"tpremium", F}, {"orignfee", F},
    {"ctaxamt", F}, {"ordpremium", F}, {"ctdab", F}, {"ordiamt", F}, {"iamt", F}, {"mamt", F},
    {"ordcexcess", F}, {"bpremium", F}, {"spremium", F}, {"optequity", F}, {"inirate", F}, {"matrate", F},
    {"liquidation_ratio", F}, {"twdoptequity", F}, {"twdinirate", T}, {"twdordexcess", F},
    {"securities_payment_amount", F}, {"tmp1prices", F}, {"optrate", F}, {"update_date", T},
    {"update_time", T}, {"securities_valuation", T}, {"excerciseprice", F}, {"transaction_total_quota", F},
    {"excess_margin", F}, {"data_source_type", T}, {"night_session_closing_ctdab", F},
    {"night_session_optrate", F}, {"night_session_optequity", F}, {"night_session_iamt", F},
    {"night_session_mamt", F},
};
const RecordField kDPositionFields[] = {
    {"total_count", I}, {"current_count", I}, {"network_id", T}, {"company", T}, {"actno", T},
    {"currency", T}, {"product", T}, {"month", T}, {"call_put", T}, {"strike_price", F}, {"ot_qty_b", I},
    {"ot_qty_s", I}, {"noworder_qty_b", I}, {"noworder_qty_s", I}, {"nowmatch_qty_b", I},
    {"nowmatch_qty_s", I}, {"today_close_position", I}, {"current_buy_open_position", I},
    {"current_sell_open_position", I}, {"combined_buy_balance", F}, {"combined_sell_balance", F},
    {"open_buy_position_average_cost", F}, {"open_sell_position_average_cost", F}, {"buyer_IAMT", F},
    {"seller_IAMT", F}, {"buyer_MAMT", F}, {"seller_MAMT", F}, {"product_base_number", I},
    {"reference_realPrice", F}, {"close_position_pnl", F}, {"product_name", T}, {"buy_spread_points", F},
    {"sell_spread_points", F}, {"floating_pnl", F}, {"data_source_type", T}, {"productkind", T},
    {"productid", T},
};
const RecordField kDUnliquidationFields[] = {
    {"total_count", I}, {"current_count", I}, {"network_id", T}, {"company", T}, {"actno", T},
    {"productid", T}, {"bs", T}, {"totalotqty", I}, {"avgmatchprice", F}, {"realprice", F}, {"reftotalpl", F},
    {"ctaxamt", F}, {"commission_fee", F}, {"net_profit_loss", F}, {"leg1_product_category", T},
    {"leg1_product_date", T}, {"leg1_strike_price", T}, {"leg1_call_put", T}, {"leg1_buy_sell", T},
    {"leg1_average_price", F}, {"leg2_product_category", T}, {"leg2_product_date", T},
    {"leg2_strike_price", T}, {"leg2_call_put", T}, {"leg2_buy_sell", T}, {"leg2_average_price", F},
    {"product_name", T}, {"leg1_productid", T}, {"leg2_productid", T}, {"multiname", T},
    {"data_source_type", T},
};
const RecordField kFMarginFields[] = {
    {"total_count", I}, {"current_count", I}, {"web_code", T}, {"web_serial", T}, {"currency", T},
    {"previous_day_balance", F}, {"commission", F}, {"exchange_rate", F}, {"futures_tax", F},
    {"deposit_withdrawal_amount", F}, {"close_pnl", F}, {"unrealized_pnl", F}, {"buy_option_market_value", F},
    {"sell_option_market_value", F}, {"order_withholding_premium", F}, {"today_premium_income_expense", F},
    {"net_value", F}, {"original_margin", F}, {"maintenance_margin", F}, {"available_balance", F},
    {"order_available_margin", F}, {"today_order_margin", F}, {"performance_pnl", F}, {"variable_premium", F},
    {"marking_time", T}, {"additional_payment", F}, {"yesterday_unrealized_pnl", F},
    {"today_intraday_unrealized_pnl", F}, {"sell_vertical_spread_market_value", F}, {"strike_payment", F},
    {"today_balance", F}, {"account_total_market_value", F}, {"full_original_margin", F},
    {"total_market_value_risk", F}, {"risk_coefficient", F}, {"maintenance_rate", F}, {"company_type", T},
    {"account", T}, {"group", T}, {"trader", T},
};
const RecordField kFPositionFields[] = {
    {"total_count", I}, {"current_count", I}, {"web_code", T}, {"web_serial", T}, {"company_type", T},
    {"client_account", T}, {"exchange", T}, {"trade_type", T}, {"product_code", T}, {"product_year_month", T},
    {"strike_price", F}, {"buy_sell_option", T}, {"net_buy", I}, {"net_sell", I}, {"buyer_position", I},
    {"seller_position", I}, {"buyer_transaction", I}, {"seller_transaction", I}, {"buyer_order", I},
    {"seller_order", I}, {"delivery_date", T}, {"currency", T}, {"average_deal_price", F},
    {"instant_price", F}, {"unrealized_pnl", F}, {"close_volume", I}, {"close_pnl", F}, {"group", T},
    {"trader", T}, {"abbreviation", T}, {"price_base", T},
};
const RecordField kFUnliquidationFields[] = {
    {"total_count", I}, {"current_count", I}, {"company_type", T}, {"client_account", T}, {"exchange", T},
    {"buy_sell_type_1", T}, {"trade_type_1", T}, {"product_code_1", T}, {"product_year_month_1", T},
    {"strike_price_1", F}, {"buy_sell_option_1", T}, {"open_interest_1", I}, {"settlement_price_1", F},
    {"spot_price_1", F}, {"unrealized_pnl_1", F}, {"initial_margin_1", F}, {"maintenance_margin_1", F},
    {"currency_1", T}, {"deal_price_1", F}, {"broker_code", T}, {"unrealized_pnl_ntd_1", F},
    {"commission_1", F}, {"business_tax_1", F}, {"net_open_interest_pnl_1", F},
    {"net_open_interest_pnl_ntd_1", F}, {"group", T}, {"trader", T}, {"abbreviation", T},
    {"backend_pricebase", T}, {"display_pricebase", T},
};

}  // namespace

std::string row_key(std::size_t index) { return "TAG" + std::to_string(index); }

const RecordLayout kDMargin{"DMargin", "內期保證金: 一列回覆 (TAG0, TAG1, ... 依欄位順序)", kDMarginFields};
const RecordLayout kDPosition{"DPosition", "內期即時部位: 一列回覆 (TAG0, TAG1, ... 依欄位順序)", kDPositionFields};
const RecordLayout kDUnliquidation{"DUnliquidation", "內期未平倉彙總: 一列回覆 (TAG0, TAG1, ... 依欄位順序)",
                                   kDUnliquidationFields};
const RecordLayout kFMargin{"FMargin", "外期保證金: 一列回覆 (TAG0, TAG1, ... 依欄位順序)", kFMarginFields};
const RecordLayout kFPosition{"FPosition", "外期即時部位: 一列回覆 (TAG0, TAG1, ... 依欄位順序)", kFPositionFields};
const RecordLayout kFUnliquidation{"FUnliquidation", "外期未平倉彙總: 一列回覆 (TAG0, TAG1, ... 依欄位順序)",
                                   kFUnliquidationFields};

namespace {

const RecordLayout* const kHomeLayouts[] = {&kDMargin, &kDPosition, &kDUnliquidation};
const ResultRecord kHomeResults[] = {
    {"DMarginResponse", "保證金查詢結果: ok, error, data (DMargin)", false, "DMargin | None"},
    {"DPositionResponse", "即時部位查詢結果: ok, error, data (DPosition 清單)", false, "list[DPosition] | None"},
    {"DUnliquidationResponse", "未平倉彙總查詢結果: ok, error, data (DUnliquidation 清單)", false,
     "list[DUnliquidation] | None"},
    {"Response", "組合、拆解及沖銷申請結果: ok, error (data 為 None)", true, "None"},
};
const RecordLayout* const kAbroadLayouts[] = {&kFMargin, &kFPosition, &kFUnliquidation};
const ResultRecord kAbroadResults[] = {
    {"FMarginResponse", "保證金查詢結果: ok, error, data (FMargin 清單)", false, "list[FMargin] | None"},
    {"FPositionResponse", "即時部位查詢結果: ok, error, data (FPosition 清單)", false, "list[FPosition] | None"},
    {"FUnliquidationResponse", "未平倉彙總查詢結果: ok, error, data (FUnliquidation 清單)", false,
     "list[FUnliquidation] | None"},
};

}  // namespace

const RecordModule kHomeRecords{"varnex.account.hometicks", "內期帳務資料: 保證金、即時部位、未平倉彙總及其查詢結果",
                                kHomeLayouts, kHomeResults};
const RecordModule kAbroadRecords{"varnex.account.abroadticks",
                                  "外期帳務資料: 保證金、即時部位、未平倉彙總及其查詢結果", kAbroadLayouts,
                                  kAbroadResults};

}  // namespace varnex::account
