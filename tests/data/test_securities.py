"""norvane.data: the security list, its class-wide cache, the lookups and Instrument."""
import inspect
import threading
import time

import pytest

from norvane.data import DataApi, Instrument
from tests.data.market_fixtures import clean_caches, data_log, requests_to  # noqa: F401
from tests.helpers import wait_until
from tests.platform import Reply

LIST = "/api/securities/securities"

# A list with a duplicated symbol (the later record wins), a record without
# exchange, a lower-case exchange and an extra key.
RECORDS = [
    {"symbol": "600000", "exchange": "SH", "type": "股票", "name": "旧名", "pinyin": "jm"},
    {"symbol": "000001", "exchange": "SZ", "type": "股票", "name": "乙银行", "pinyin": "yyh", "extra": [1]},
    {"symbol": "510300", "exchange": "sh", "type": "基金", "name": "丙基金", "pinyin": "bjj"},
    {"symbol": "688001", "type": "股票", "name": "戊科技", "pinyin": "wkj"},
    {"symbol": "600000", "exchange": "SH", "type": "股票", "name": "甲银行", "pinyin": "jyh"},
]


@pytest.fixture
def records(platform):
    platform.state["securities"] = RECORDS
    return RECORDS


# -- Instrument ---------------------------------------------------------------

def test_instrument_class_surface():
    assert Instrument.__bases__ == (dict,)
    assert Instrument.__doc__ is None
    assert (Instrument.__module__, Instrument.__qualname__) == ("norvane.data", "Instrument")
    assert [k for k in vars(Instrument) if not k.startswith("__") or k in ("__init__", "__repr__")] == [
        "__init__", "__repr__"]
    assert str(inspect.signature(Instrument)) == "(securityId='', code='', exchange='', type='', name='', pinyin='')"


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, ("", "", "", "", "", ".")),
    (("600000",), {}, ("", "", "", "", "", ".")),  # the one positional is securityId, dropped
    (("id", "600000", "sh", "股票", "甲", "j"), {}, ("600000", "sh", "股票", "甲", "j", "600000.SH")),
    ((), {"code": "600000", "exchange": "sz"}, ("600000", "sz", "", "", "", "600000.SZ")),
    ((), {"code": 600000, "exchange": None}, (600000, None, "", "", "", "600000.NONE")),
    ((), {"securityId": 9, "code": "000001", "pinyin": None}, ("000001", "", "", "", None, "000001.")),
])
def test_instrument_fields(args, kwargs, expected):
    i = Instrument(*args, **kwargs)
    assert (i.code, i.exchange, i.type, i.name, i.pinyin, i.symbol) == expected
    assert i.order_book_id is i.symbol
    assert list(vars(i)) == ["code", "exchange", "type", "name", "pinyin", "symbol", "order_book_id"]
    assert not hasattr(i, "securityId")


def test_instrument_is_an_always_empty_dict():
    i = Instrument(code="600000", exchange="SH", type="股票", name="甲", pinyin="j")
    assert isinstance(i, dict) and len(i) == 0 and not i and i == {} and i == Instrument()
    assert list(i) == []
    with pytest.raises(TypeError):
        hash(i)
    text = ("{'code': '600000', 'exchange': 'SH', 'type': '股票', 'name': '甲', 'pinyin': 'j', "
            "'symbol': '600000.SH', 'order_book_id': '600000.SH'}")
    assert repr(i) == text and str(i) == text


@pytest.mark.parametrize("args, kwargs", [((1, 2, 3, 4, 5, 6, 7), {}), ((), {"symbol": "x"}), ((), {"self": 1})])
def test_instrument_bad_arguments(args, kwargs):
    with pytest.raises(TypeError):
        Instrument(*args, **kwargs)


# -- lookups ------------------------------------------------------------------

@pytest.mark.parametrize("code, found, exchange, symbol", [
    ("600000.SH", "600000", "SH", "600000.SH"),
    ("600000", "600000", "SH", "600000.SH"),
    (600000, "600000", "SH", "600000.SH"),
    ("510300", "510300", "SH", "510300.SH"),  # lower-case exchange turned upper
    ("688001", "688001", "", "688001."),  # record without exchange
    (1, None, None, None),  # leading zeros are not restored
    ("sh600000", None, None, None),  # cut to "sh6000"
    ("", None, None, None),
])
def test_lookup_table(api, records, data_log, code, found, exchange, symbol):
    info = api.get_security_info(code)
    assert (info and info["symbol"]) == found
    assert api.get_security_exchange(code) == exchange
    assert api.get_security_symbol(code) == symbol
    if found is None:
        assert api.get_security_type(code) is None and api.get_security_name(code) is None
    else:
        assert api.get_security_type(code) == info["type"] and api.get_security_name(code) == info["name"]
    assert data_log() == []  # an unknown code is no error


def test_later_duplicate_wins_and_records_are_the_cached_objects(api, records):
    info = api.get_security_info("600000")
    assert info["name"] == "甲银行"
    assert api.get_security_info("600000.SH") is info
    assert api.get_security_info("000001")["extra"] == [1]  # extra keys kept
    securities = DataApi._load_A_stock_securities.cache["securities_info_dict"]
    assert list(securities) == ["600000", "000001", "510300", "688001"] and securities["600000"] is info


def test_record_without_type_or_name(api, platform):
    platform.state["securities"] = [{"symbol": "600000"}]
    assert api.get_security_type("600000") is None and api.get_security_name("600000") is None
    assert (api.get_security_exchange("600000"), api.get_security_symbol("600000")) == ("", "600000.")


def test_list_request_contract(api, platform):
    api.get_security_info("600000")
    (req,) = requests_to(platform, LIST)
    assert req.target == "/ds" + LIST
    assert req.body == b'{"types": "\\u80a1\\u7968,\\u57fa\\u91d1"}'
    assert req.header("token") == "tok-alice-0001" and req.header("userId") == "1001"
    assert req.header("Content-Type") == "application/json"
    assert req.header("harddisk") == api._get_hard_disk()


# -- the class-wide cache -----------------------------------------------------

def test_cache_is_shared_by_all_objects(api, platform):
    assert api.get_security_symbol("600000") == "600000.SH"
    assert api.get_security_name("000001") == "乙银行"
    stranger = DataApi()  # never logged in
    assert stranger.get_security_exchange("000001") == "SZ"
    assert len(requests_to(platform, LIST)) == 1


def test_cache_key_and_expiry(api, platform):
    loader = DataApi._load_A_stock_securities
    api.get_security_info("600000")
    assert list(loader.cache) == ["securities_info_dict"]
    with pytest.raises(TypeError):
        loader(api, x=1)  # the key refuses keyword arguments
    loader.cache.expire(time.monotonic() + 18001)
    assert len(loader.cache) == 0
    api.get_security_info("600000")
    assert len(requests_to(platform, LIST)) == 2


@pytest.mark.parametrize("reply, message", [
    (Reply.json({"message": "boom"}, status=500), "获取券信息失败！"),
    (Reply.json([]), "获取券信息失败！"),
    (Reply.json(None), "获取券信息失败！"),
    (Reply.text("<html>not json</html>"), "Expecting value: line 1 column 1 (char 0)"),
    (Reply.json([{"exchange": "SH"}]), "'symbol'"),
    (Reply.json({"symbol": "600000"}), None),  # an object, not a list: a TypeError
])
def test_failed_loads_are_logged_and_not_cached(api, platform, data_log, reply, message):
    platform.script("GET", LIST, reply, times=1, service="data")
    assert api.get_security_info("600000") is None
    (line,) = data_log()
    assert line[0] == "ERROR"
    if message is not None:
        assert line[1] == message
    assert api.get_security_info("600000")["symbol"] == "600000"  # tried again, now served
    assert len(requests_to(platform, LIST)) == 2


def test_not_logged_in_logs_and_sends_nothing(platform, config, data_log):
    fresh = DataApi()
    fresh.data_url = config["data_url"]
    assert fresh.get_security_info("600000") is None
    assert fresh.get_security_symbol("600000") is None
    assert data_log() == [("ERROR", "token无效"), ("ERROR", "token无效")]
    assert platform.requests == []


@pytest.mark.parametrize("error", [SystemExit, KeyboardInterrupt])
def test_errors_outside_exception_pass_through(api, error):
    class Broken(DataApi):
        def _load_A_stock_securities(self):
            raise error("stop")

    b = Broken()
    with pytest.raises(error):
        b.get_security_info("600000")


def test_simultaneous_cold_lookups_all_succeed(api, platform):
    """Threads that all miss the cache load the list each and store it safely."""
    gate = threading.Event()
    platform.state["gates"] = {LIST: gate}
    n = 8
    for round_ in range(5):
        DataApi._load_A_stock_securities.cache_clear()
        platform.requests.clear()
        gate.clear()
        results = [None] * n

        def look(i):
            results[i] = api.get_security_symbol(["600000", "000001"][i % 2])

        threads = [threading.Thread(target=look, args=(i,), daemon=True) for i in range(n)]
        for t in threads:
            t.start()
        try:
            wait_until(lambda: len(requests_to(platform, LIST)) == n)
        finally:
            gate.set()
        for t in threads:
            t.join(10)
        assert results == ["600000.SH", "000001.SZ"] * (n // 2), round_
        assert len(DataApi._load_A_stock_securities.cache) == 1
        assert api.get_security_symbol("510300") == "510300.SH"
        assert len(requests_to(platform, LIST)) == n


# -- instruments ----------------------------------------------------------------

def fields(i):
    return (i.code, i.exchange, i.type, i.name, i.pinyin, i.symbol)


@pytest.mark.parametrize("codes, expected", [
    ("600000,000001", [("600000", "SH", "股票", "甲银行", "jyh", "600000.SH"),
                       ("000001", "SZ", "股票", "乙银行", "yyh", "000001.SZ")]),
    (("000001.SZ", "510300"), [("000001", "SZ", "股票", "乙银行", "yyh", "000001.SZ"),
                               ("510300", "sh", "基金", "丙基金", "bjj", "510300.SH")]),
    (["600000"], ("600000", "SH", "股票", "甲银行", "jyh", "600000.SH")),
    ({"688001"}, ("688001", None, "股票", "戊科技", "wkj", "688001.NONE")),
    ("600000, 000001", [("600000", "SH", "股票", "甲银行", "jyh", "600000.SH"),
                        (" 00000", "", "", "", "", " 00000.")]),  # the blank stays part of the code
    ("", ("", "", "", "", "", ".")),
    (["999999"], ("999999", "", "", "", "", "999999.")),
    ([], []),
])
def test_instruments_table(api, records, codes, expected):
    got = api.instruments(codes)
    if isinstance(expected, list):
        assert isinstance(got, list) and [fields(i) for i in got] == expected
    else:
        assert type(got) is Instrument and fields(got) == expected


def test_instruments_iterates_a_str_subclass(api, records):
    class Codes(str):
        pass

    got = api.instruments(Codes("12"))
    assert [i.symbol for i in got] == ["1.", "2."]


@pytest.mark.parametrize("codes", [600000, ["600000", 1], [None]])
def test_instruments_type_errors(api, records, codes):
    with pytest.raises(TypeError):
        api.instruments(codes)


def test_docstrings():
    assert DataApi.instruments.__doc__ == (
        "\n        券信息\n"
        "        :param codes: 证券代码 字符串（多个标的逗号分隔）或者集合\n"
        "        :return: 单个标的返回券对象，多个标的返回数组\n        ")
    for name in ("get_security_info", "get_security_type", "get_security_exchange", "get_security_symbol",
                 "get_security_name"):
        assert getattr(DataApi, name).__doc__ is None, name
    assert vars(DataApi)["_load_A_stock_securities"].__doc__ is None
