"""The variable table as a tree in headless Chromium, with the conveyor example (four block
instances beside its own variables): a block folds and unfolds by a click and by the keyboard,
its variables indented under it with the rest of their names; its box watches all of it in one
request, which plc-run does not print; the filter finds variables in folded blocks; the rows stay
one line at a phone's width."""

import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from support import Browser, PageTest, PlcRun

# The rows shown: a group's path ("group RES0.INSTANCE0.BATCH") or a variable's, with its depth
# and the name it shows.
SHOWN = """
return [...document.querySelectorAll('#variables tbody tr')].filter(r => !r.hidden).map(r => {
  const item = r.group || r.variable;
  return [(r.group ? 'group ' + item.path : item.name), item.depth,
          r.querySelector('td.name').textContent];});
"""


class Tree(PageTest):
    @classmethod
    def setUpClass(cls):
        cls.open_page(PlcRun(module=os.environ["CONVEYOR_MODULE"]), Browser(1400, 900))

    @classmethod
    def tearDownClass(cls):
        cls.close_page()

    def group(self, name):
        return self.driver.find_element(By.CSS_SELECTOR,
                                        "#variables tr[data-group='res0.instance0.%s']" % name.lower())

    def shown(self):
        return self.script(SHOWN)

    def test_1_blocks_fold_and_their_box_watches_all_of_them(self):
        shown = self.shown()
        groups = [row[0] for row in shown if row[0].startswith("group ")]
        self.assertEqual(groups, ["group RES0.INSTANCE0." + n
                                  for n in ["BOX_EDGE", "ACK_EDGE", "BATCH", "JAM_TIMER"]])
        # Folded: only the program's own variables and the blocks; the instance that holds every
        # variable is no row.
        self.assertEqual(len(shown), 12)
        self.assertTrue(all(depth == 0 for _, depth, _ in shown))

        self.group("BATCH").find_element(By.CSS_SELECTOR, "td.name").click()
        shown = self.shown()
        at = [row[0] for row in shown].index("group RES0.INSTANCE0.BATCH")
        members = shown[at + 1:at + 9]
        self.assertEqual([row[0] for row in members],
                         ["RES0.INSTANCE0.BATCH." + n
                          for n in ["EN", "ENO", "CU", "R", "PV", "Q", "CV", "CU_PREV"]])
        self.assertEqual({row[1] for row in members}, {1})
        self.assertEqual([row[2] for row in members[:2]], ["EN", "ENO"])  # the rest of the name
        indent = self.script("""
            const rows = [...document.querySelectorAll('#variables tbody tr')].filter(r => !r.hidden);
            const left = r => r.querySelector('td.name').getBoundingClientRect().left +
              parseFloat(getComputedStyle(r.querySelector('td.name')).paddingLeft);
            return left(rows[arguments[0] + 1]) - left(rows[arguments[0]]);""", at)
        self.assertGreater(indent, 5)

        # Its box: one request for the block; every variable of it watched, none printed.
        count = len(self.plc.events)
        self.group("BATCH").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        self.until(lambda: self.script(
            "return plcPage.page.groups.get('res0.instance0.batch').members.every(v => v.watched);"),
            "every variable of BATCH is watched")
        self.until(lambda: self.group("BATCH").find_element(
            By.CSS_SELECTOR, "input[type=checkbox]").is_selected(), "its box is ticked")
        self.until(lambda: self.script(
            "return plcPage.page.byName.get('res0.instance0.batch.pv').value;") == 10,
            "the values show")
        self.assertEqual(self.script("return plcPage.page.nextId;"), 2)
        self.assertEqual([e for e in self.plc.events[count:] if e["event"] in ("watch", "sample")], [])
        # One of them unwatched: the box half.
        row = [r for r in self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")
               if r.get_attribute("data-name") == "res0.instance0.batch.q"][0]
        row.find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        self.until(lambda: self.script(
            "return plcPage.page.groups.get('res0.instance0.batch').box.indeterminate;"),
            "the box shows that some are watched")

        self.group("BATCH").find_element(By.CSS_SELECTOR, "td.name").click()
        self.assertEqual(len(self.shown()), 12)

    def test_2_the_keyboard_folds_and_the_filter_finds_what_is_folded(self):
        self.group("BOX_EDGE").click()
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.until(lambda: "RES0.INSTANCE0.BOX_EDGE.CLK" in [r[0] for r in self.shown()],
                   "Enter unfolds")
        ActionChains(self.driver).send_keys(Keys.ARROW_DOWN).perform()
        self.assertEqual(self.script("return document.activeElement.variable.name;"),
                         "RES0.INSTANCE0.BOX_EDGE.EN")
        ActionChains(self.driver).send_keys(Keys.ARROW_UP, Keys.ARROW_LEFT).perform()
        self.until(lambda: "RES0.INSTANCE0.BOX_EDGE.CLK" not in [r[0] for r in self.shown()],
                   "Left folds")
        ActionChains(self.driver).send_keys(Keys.ARROW_RIGHT).perform()
        self.until(lambda: "RES0.INSTANCE0.BOX_EDGE.CLK" in [r[0] for r in self.shown()],
                   "Right unfolds")
        ActionChains(self.driver).send_keys(Keys.ARROW_LEFT, " ").perform()
        self.until(lambda: self.script(
            "return plcPage.page.groups.get('res0.instance0.box_edge').members.every(v => v.watched);"),
            "Space watches the block")

        # The filter shows the variables it finds, folded or not, under their blocks' rows, with
        # their whole names.
        self.driver.find_element(By.ID, "filter").send_keys("*.Q")
        self.until(lambda: self.driver.find_element(By.ID, "variable-count").text == "4 of 34",
                   "the filter counts the variables")
        shown = self.shown()
        self.assertEqual([r[0] for r in shown if not r[0].startswith("group ")],
                         ["RES0.INSTANCE0.%s.Q" % n for n in ["BOX_EDGE", "ACK_EDGE", "BATCH", "JAM_TIMER"]])
        self.assertEqual(len(shown), 8)
        self.assertIn("Q", shown[1][2])
        # The whole name, resource and instance first (their end cut where the column is
        # narrow), not the rest after the block's.
        self.assertTrue(shown[1][2].startswith("RES"))
        self.assertEqual(self.script(
            "return plcPage.page.byName.get('res0.instance0.box_edge.q').nameParts;"),
            {"path": "RES0.INSTANCE0.", "leaf": "BOX_EDGE.Q"})
        self.driver.find_element(By.ID, "filter").clear()
        self.driver.find_element(By.ID, "filter").send_keys(Keys.BACKSPACE)

    def test_3_a_phone_s_width_keeps_the_tree_s_rows_one_line(self):
        for name in ["BATCH", "JAM_TIMER"]:
            self.script("plcPage.page.groups.get(arguments[0]).open || "
                        "plcPage.page.groups.get(arguments[0]).nameCell.click();",
                        "res0.instance0." + name.lower())
        try:
            self.browser.viewport(400, 800)
            self.driver.execute_async_script(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
            m = self.script("""
                const rows = [...document.querySelectorAll('#variables tbody tr')].filter(r => !r.hidden);
                const scroll = document.querySelector('#variables-panel .scroll');
                return {lines: [...new Set(rows.map(r => Math.floor(r.getBoundingClientRect().height /
                                                    parseFloat(getComputedStyle(r).lineHeight))))],
                        spilled: rows.flatMap(r => [...r.cells].filter(c => c.scrollWidth > c.clientWidth)
                                   .map(c => (r.dataset.name || r.dataset.group) + ' ' + c.className)),
                        overflow: scroll.scrollWidth - scroll.clientWidth};""")
            self.assertEqual(m["lines"], [1], m)  # one line each, groups and variables
            self.assertEqual(m["spilled"], [])
            self.assertLessEqual(m["overflow"], 0)
            self.browser.screenshot("web_tree_400.png")
        finally:
            self.browser.viewport(1400, 900)


if __name__ == "__main__":
    unittest.main(verbosity=2)
