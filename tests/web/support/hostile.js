// Text that other people write (file contents, titles, comments, logs) must
// reach the page as text. These helpers put markup into such text and check
// that none of it became an element.
import assert from 'node:assert/strict';

// Markup that would show as elements of class "injected" if it were inserted
// as markup; the inline handler would also be refused by the page's policy.
export function hostile(what) {
  return `<b class="injected">${what}</b><img class="injected" src="x" onerror="window.__injected=1">`;
}

// No injected element in the page, and `selector`'s text holds the markup as typed.
export async function assertShownAsText(page, selector, what) {
  assert.equal(await page.locator('.injected').count(), 0, `markup became elements in ${selector}`);
  const text = await page.locator(selector).first().textContent();
  assert.ok(text.includes(hostile(what)), `${selector} shows the markup as text: ${text.slice(0, 200)}`);
}
