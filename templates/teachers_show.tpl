{{define "title"}}{{.Teacher.Name}} {{.Teacher.Surname}}{{end}}
{{define "current-teachers"}} aria-current="true"{{end}}
{{define "content"}}
<script src="/js/teachers.js" defer></script>
<div class="section-head">
  <h1>{{.Teacher.Name}} {{.Teacher.Surname}}</h1>
  <div>
    <a class="button" href="/teachers/{{.Teacher.ID}}/update">Edit</a>
    <button type="button" class="danger-button" data-delete="/teachers/{{.Teacher.ID}}/delete" data-confirm="Delete the teacher {{.Teacher.Name}} {{.Teacher.Surname}}?">Delete</button>
  </div>
</div>
<dl class="record">
  <dt>User name</dt><dd>{{.Teacher.Username}}</dd>
  <dt>E-mail</dt><dd>{{.Teacher.Email}}</dd>
  <dt>Telephone</dt><dd>{{.Teacher.TelephoneNumber}}</dd>
  <dt>Weekly hours</dt><dd>{{.Teacher.Hours}}</dd>
  <dt>Hours of its activities</dt><dd>{{.Teacher.CurrHours}}</dd>
  <dt>Workload</dt><dd>{{template "workload" .Teacher}}</dd>
</dl>

<section aria-labelledby="classes-heading" data-held>
  <h2 id="classes-heading">Classes</h2>
  {{if .Classes}}
  <table>
    <thead><tr><th scope="col">Class</th><th scope="col">Role</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
    <tbody>
    {{range .Classes}}
      <tr data-record="{{.ID}}">
        <th scope="row"><a href="/classes/{{.ID}}">{{.Name}}</a></th>
        <td>{{if eq .CoordinatorID $.Teacher.ID}}coordinator{{end}}{{if and (eq .CoordinatorID $.Teacher.ID) (eq .MinuterID $.Teacher.ID)}}, {{end}}{{if eq .MinuterID $.Teacher.ID}}minuter{{end}}</td>
        <td class="actions"><button type="button" class="link danger" data-remove="/teachers/{{$.Teacher.ID}}/classes/{{.ID}}/delete" data-confirm="Take the class {{.Name}} away from this teacher?">Remove</button></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">No classes.</p>
  {{end}}
  <form class="assign" data-assign="/teachers/{{.Teacher.ID}}/classes/add" data-choices="/classes">
    <fieldset disabled>
      <legend>Give classes</legend>
      <div class="choices" data-choice-list></div>
      <button type="submit">Give classes</button>
    </fieldset>
    <p class="muted" role="status" data-status></p>
  </form>
</section>

<section aria-labelledby="subjects-heading" data-held>
  <h2 id="subjects-heading">Subjects</h2>
  {{if .Subjects}}
  <table>
    <thead><tr><th scope="col">Subject</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
    <tbody>
    {{range .Subjects}}
      <tr data-record="{{.ID}}">
        <th scope="row"><a href="/subjects/{{.ID}}">{{.Name}}</a></th>
        <td class="actions"><button type="button" class="link danger" data-remove="/teachers/{{$.Teacher.ID}}/subjects/{{.ID}}/delete" data-confirm="Take the subject {{.Name}} away from this teacher?">Remove</button></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">No subjects.</p>
  {{end}}
  <form class="assign" data-assign="/teachers/{{.Teacher.ID}}/subjects/add" data-choices="/subjects">
    <fieldset disabled>
      <legend>Give subjects</legend>
      <div class="choices" data-choice-list></div>
      <button type="submit">Give subjects</button>
    </fieldset>
    <p class="muted" role="status" data-status></p>
  </form>
</section>

<section aria-labelledby="activities-heading">
  <div class="section-head">
    <h2 id="activities-heading">Activities</h2>
    <a class="button" href="/activities/add">Add activity</a>
  </div>
  {{if .Activities}}
  <table>
    <thead><tr><th scope="col">Activity</th><th scope="col">Class</th><th scope="col">Subject</th><th scope="col" class="number">Hours</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
    <tbody>
    {{range $a := .Activities}}
      <tr>
        <th scope="row">{{.Name}}</th>
        <td>{{range $.Classes}}{{if eq .ID $a.ClassID}}<a href="/classes/{{.ID}}">{{.Name}}</a>{{end}}{{end}}</td>
        <td>{{range $.Subjects}}{{if eq .ID $a.SubjectID}}<a href="/subjects/{{.ID}}">{{.Name}}</a>{{end}}{{end}}</td>
        <td class="number">{{.Hours}}</td>
        <td class="actions"><a href="/activities/{{.ID}}/update">Edit</a></td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">No activities.</p>
  {{end}}
</section>
<p><a href="/teachers">All teachers</a></p>
{{end}}
