"""The process's registry of named views, as definitions name them in based-on."""

import pytest

import morvex
from conftest import view_xml

ON_STREETS = '<morvex class="MX.Morvex" based-on="streets"/>'


def test_a_definition_stands_on_a_registered_definition(streets_dbf):
    registry = morvex.Registry()
    registry.add("streets", view_xml(streets_dbf))
    assert not registry.is_open("streets") and not registry.is_remote("streets")
    view = morvex.open(ON_STREETS)
    assert len(view) == 6 and view[2]["house"] == "101"
    assert registry.is_open("streets")
    base = registry.find("streets")
    assert isinstance(base, morvex.View) and len(base) == 6
    assert registry.find("Streets") is None  # letter case counts


def test_a_views_file_as_mxview_reads_it_and_again_without_harm(tmp_path, streets_dbf):
    views = tmp_path / "views.xml"
    views.write_text(f"""<views>
      <view name="streets">{view_xml("streets.dbf")}</view>
      <view name="far" remote="1"><morvex class="MX.Morvex" based-on="streets"/></view>
    </views>""", encoding="utf-8")
    for _ in range(2):  # a notebook cell run twice
        view = morvex.open('<morvex class="MX.Morvex" based-on="far"/>', registry=views)
        assert len(view) == 6
    registry = morvex.Registry()
    assert registry.is_remote("far") and not registry.is_remote("streets")
    registry.clear(keep_remote=True)
    assert registry.find("streets") is None and registry.find("far") is not None
    registry.clear()
    assert registry.find("far") is None


def test_the_same_definition_again_changes_nothing_another_one_fails(streets_dbf, tmp_path):
    registry = morvex.Registry()
    registry.add("streets", view_xml(streets_dbf))
    opened = registry.find("streets")
    registry.add("streets", view_xml(streets_dbf))
    opened.lim = '<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>'
    assert len(registry.find("streets")) == 4  # still the view opened before
    with pytest.raises(morvex.Error, match='AddMXXmlDef: Existed "streets"'):
        registry.add("streets", view_xml(streets_dbf, attrs=' can-add-rec="1"'))
    registry.remove("streets")
    registry.remove("streets")
    registry.add("streets", view_xml(streets_dbf, attrs=' can-add-rec="1"'))
    assert len(registry.find("streets")) == 6


def test_an_open_view_registered_by_name(streets):
    registry = morvex.Registry()
    streets.lim = '<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>'
    registry.register("mine", streets)
    registry.register("mine", streets)
    assert len(morvex.open('<morvex class="MX.Morvex" based-on="mine"/>')) == 4
    with pytest.raises(morvex.Error, match='RegisterMX: Existed "mine"'):
        registry.register("mine", morvex.open(ON_STREETS.replace("streets", "mine")))
    with pytest.raises(TypeError):
        registry.register("other", "not a view")


@pytest.mark.parametrize("call, error", [
    (lambda r: r.is_remote("nobody"), morvex.Error),
    (lambda r: r.load("/nonexistent/views.xml"), morvex.Error),
    (lambda r: r.add("x", "<views"), morvex.Error),
    (lambda r: r.add(None, "<morvex/>"), TypeError),
    (lambda r: r.find(3), TypeError),
])
def test_registry_failures(call, error):
    with pytest.raises(error):
        call(morvex.Registry())


def test_a_views_file_that_is_no_views_file(tmp_path):
    bad = tmp_path / "views.xml"
    bad.write_text("<view/>", encoding="utf-8")
    with pytest.raises(morvex.Error, match="не является списком представлений <views>"):
        morvex.Registry().load(bad)
    bad.write_text('<views><view><morvex class="MX.Morvex"/></view></views>', encoding="utf-8")
    with pytest.raises(morvex.Error, match='Не найден узел "@name"'):
        morvex.open(ON_STREETS, registry=bad)


def test_a_definition_that_fails_to_open_is_tried_again(tmp_path, streets_dbf):
    missing = tmp_path / "later.dbf"
    morvex.Registry().add("later", view_xml(missing))
    with pytest.raises(morvex.Error, match="Не могу открыть файл"):
        morvex.open('<morvex class="MX.Morvex" based-on="later"/>')
    missing.write_bytes(streets_dbf.read_bytes())
    assert len(morvex.open('<morvex class="MX.Morvex" based-on="later"/>')) == 6
